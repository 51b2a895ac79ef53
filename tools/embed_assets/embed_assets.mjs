#!/usr/bin/env node
// Turns the built interface (frontend/build) into a C++ source file that the executable compiles:
// every file Brotli-compressed, files with identical content stored once, a perfect-hash table from
// URL path to file, and the content-security hashes of the script modules and of each page's inline
// scripts. The lookup side lives in src/shell/assets.cpp and uses the same hash function.
//
//   node embed_assets.mjs --input <dir> --output <file.cpp>
//
// The output file is only rewritten when its content changes, so an unchanged interface does not
// recompile the executable.

import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i]?.replace(/^--/, '');
    if (!name || argv[i + 1] === undefined) throw new Error(`usage: embed_assets.mjs --input DIR --output FILE`);
    out[name] = argv[i + 1];
  }
  if (!out.input || !out.output) throw new Error(`usage: embed_assets.mjs --input DIR --output FILE`);
  return out;
}

function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.push(full);
    }
  };
  walk(root);
  return files;
}

// FNV-1a (32 bit) started from the offset basis mixed with a seed; assets.cpp computes the same.
export function fnv1a(bytes, seed) {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (const b of bytes) {
    h = (h ^ b) >>> 0;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

// Hash and displace: keys go to buckets by fnv1a(key, 0); the buckets, largest first, each get the
// smallest seed that puts all their keys on free slots by fnv1a(key, seed).
export function buildPerfectHash(keys) {
  const encoded = keys.map((k) => Buffer.from(k, 'utf8'));
  const bucketCount = Math.max(1, Math.ceil(keys.length / 3));
  const slotCount = Math.max(1, keys.length + Math.ceil(keys.length / 4));
  const buckets = Array.from({ length: bucketCount }, () => []);
  encoded.forEach((key, index) => buckets[fnv1a(key, 0) % bucketCount].push(index));
  const order = buckets.map((b, i) => i).sort((a, b) => buckets[b].length - buckets[a].length || a - b);
  const seeds = new Array(bucketCount).fill(0);
  const slots = new Array(slotCount).fill(-1);
  for (const bucket of order) {
    const members = buckets[bucket];
    if (members.length === 0) continue;
    let found = false;
    for (let seed = 1; seed < 10_000_000 && !found; seed++) {
      const taken = new Set();
      let ok = true;
      for (const index of members) {
        const slot = fnv1a(encoded[index], seed) % slotCount;
        if (slots[slot] !== -1 || taken.has(slot)) {
          ok = false;
          break;
        }
        taken.add(slot);
      }
      if (ok) {
        for (const index of members) slots[fnv1a(encoded[index], seed) % slotCount] = index;
        seeds[bucket] = seed;
        found = true;
      }
    }
    if (!found) throw new Error('embed_assets: no perfect hash found');
  }
  return { seeds, slots };
}

const sha256Source = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// The bytes between the tags of every inline script (a script element without "src").
export function inlineScripts(html) {
  const scripts = [];
  const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const match of html.matchAll(pattern)) {
    if (/\bsrc\s*=/i.test(match[1])) continue;
    scripts.push(match[2]);
  }
  return scripts;
}

// A C++ string literal of arbitrary bytes: octal escapes never swallow a following digit past three.
function cppBytes(bytes) {
  const lines = [];
  const perLine = 40;
  for (let i = 0; i < bytes.length; i += perLine) {
    let line = '';
    for (const b of bytes.subarray(i, i + perLine)) {
      if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f && !(b >= 0x30 && b <= 0x37)) {
        line += String.fromCharCode(b);
      } else {
        line += '\\' + b.toString(8).padStart(3, '0');
      }
    }
    lines.push(`"${line}"`);
  }
  return lines.length ? lines.join('\n    ') : '""';
}

const cppText = (text) => JSON.stringify(text); // keys and hashes are plain ASCII

function main() {
  const { input, output } = parseArgs(process.argv.slice(2));
  if (!existsSync(join(input, 'index.html'))) throw new Error(`embed_assets: ${input} holds no index.html`);

  const files = listFiles(input).map((full) => ({
    key: '/' + relative(input, full).split(sep).join('/'),
    bytes: readFileSync(full)
  }));

  // One compressed value per distinct content.
  const blobIndexByDigest = new Map();
  const blobs = [];
  for (const file of files) {
    const digest = createHash('sha256').update(file.bytes).digest('hex');
    if (!blobIndexByDigest.has(digest)) {
      blobIndexByDigest.set(digest, blobs.length);
      blobs.push(
        brotliCompressSync(file.bytes, {
          params: {
            [constants.BROTLI_PARAM_QUALITY]: 11,
            [constants.BROTLI_PARAM_SIZE_HINT]: file.bytes.length
          }
        })
      );
    }
    file.blob = blobIndexByDigest.get(digest);
  }

  const globalHashes = files.filter((f) => /\.m?js$/.test(f.key)).map((f) => sha256Source(f.bytes));
  const pages = files
    .filter((f) => f.key.endsWith('.html'))
    .map((f) => ({ key: f.key, hashes: inlineScripts(f.bytes.toString('utf8')).map((s) => sha256Source(Buffer.from(s, 'utf8'))) }));

  const { seeds, slots } = buildPerfectHash(files.map((f) => f.key));

  const out = [];
  out.push('// Generated by tools/embed_assets/embed_assets.mjs from the built interface. Do not edit.');
  out.push('#include "shell/assets.hpp"');
  out.push('');
  out.push('#pragma GCC diagnostic ignored "-Woverlength-strings"');
  out.push('');
  out.push('namespace {');
  out.push('using lanternix::shell::AssetTable;');
  out.push('using namespace std::string_view_literals;');
  out.push('');
  out.push('constexpr std::string_view kBlobs[] = {');
  blobs.forEach((blob, i) => out.push(`    /* ${i} */ std::string_view(${cppBytes(blob)},\n    ${blob.length}),`));
  out.push('};');
  out.push('');
  out.push('constexpr AssetTable::Slot kSlots[] = {');
  for (const index of slots) {
    if (index === -1) out.push('    {{}, 0},');
    else out.push(`    {${cppText(files[index].key)}sv, ${files[index].blob}},`);
  }
  out.push('};');
  out.push('');
  out.push(`constexpr std::uint32_t kSeeds[] = {${seeds.join(', ')}};`);
  out.push('');
  out.push('constexpr std::string_view kScriptHashes[] = {');
  for (const h of globalHashes) out.push(`    ${cppText(h)}sv,`);
  if (globalHashes.length === 0) out.push('    {},');
  out.push('};');
  pages.forEach((page, i) => {
    out.push(`constexpr std::string_view kPage${i}[] = {${page.hashes.map((h) => cppText(h) + 'sv').join(', ') || '{}'}};`);
  });
  out.push('');
  out.push('constexpr AssetTable::PageHashes kPages[] = {');
  pages.forEach((page, i) => {
    const count = page.hashes.length;
    out.push(`    {${cppText(page.key)}sv, std::span<const std::string_view>(kPage${i}, ${count})},`);
  });
  out.push('};');
  out.push('');
  out.push('}  // namespace');
  out.push('');
  out.push('namespace lanternix::shell {');
  out.push('');
  out.push('const AssetTable& embedded_assets() {');
  out.push('    static const AssetTable table(kSlots, kSeeds, kBlobs,');
  out.push(`                                  std::span<const std::string_view>(kScriptHashes, ${globalHashes.length}), kPages);`);
  out.push('    return table;');
  out.push('}');
  out.push('');
  out.push('}  // namespace lanternix::shell');
  out.push('');
  const text = out.join('\n');

  if (!existsSync(output) || readFileSync(output, 'utf8') !== text) writeFileSync(output, text);
  const raw = files.reduce((n, f) => n + f.bytes.length, 0);
  const packed = blobs.reduce((n, b) => n + b.length, 0);
  console.log(`embed_assets: ${files.length} files, ${blobs.length} stored, ${raw} -> ${packed} bytes`);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  try {
    main();
  } catch (error) {
    console.error(error.message ?? error);
    process.exit(1);
  }
}
