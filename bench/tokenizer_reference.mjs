#!/usr/bin/env node
// Runs our tokenizer benchmark and two npm reference tokenizers under Node on the same corpus and
// prints every figure with the ratios:
//
//   node bench/tokenizer_reference.mjs [--bench build/release/bench/tokenizer_bench] [--quick]
//
// The references are `tiktoken` (the WASM build of the reference implementation) and
// `gpt-tokenizer` (pure JavaScript), pinned in bench/package-lock.json and installed when missing
// into node-references beside the benchmark (or LANTERNIX_NODE_REFERENCES; see node_references.mjs).
// The corpus comes from our own generator (`tokenizer_bench --dump-corpus`):
// the seeded ~8 MB mixed corpus and 1 MB of each class of input. Each reference runs in a child
// process of its own (one encoding at a time), so that its peak memory is its own; every text is
// counted once to warm up and then timed, best of the timed runs. MB are 10^6 bytes.

import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensureReferences, referencesDir } from './node_references.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');
const ENCODINGS = ['o200k_base', 'cl100k_base'];
const REFERENCES = ['tiktoken', 'gpt-tokenizer', 'gpt-tokenizer-warm'];

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// ------------------------------------------------------------------------------------------
// Child: one reference, one encoding, every text of a corpus directory.

async function loadCounter(reference, encoding, modules) {
  const require = createRequire(join(dirname(modules), 'package.json'));
  if (reference === 'tiktoken') {
    const { get_encoding } = require('tiktoken');
    const enc = get_encoding(encoding);
    return (text) => enc.encode(text, 'all').length;
  }
  const mod = await import(join(modules, 'gpt-tokenizer', 'esm', 'encoding', `${encoding}.js`));
  const options = { allowedSpecial: mod.ALL_SPECIAL_TOKENS };
  // gpt-tokenizer keeps a cache of merged pieces across calls. In the main figure it is emptied
  // before every count, so that, like ours, it only reuses what it merged within the same call;
  // "warm" keeps it, so the timed runs find every piece merged by the warm-up run of the same text.
  if (reference === 'gpt-tokenizer-warm') return (text) => mod.countTokens(text, options);
  return (text) => {
    mod.clearMergeCache();
    return mod.countTokens(text, options);
  };
}

async function child(reference, encoding, dir, minSeconds, modules) {
  const t0 = performance.now();
  const count = await loadCounter(reference, encoding, modules);
  const loadMs = performance.now() - t0;
  const results = {};
  for (const file of readdirSync(dir).sort()) {
    const text = readFileSync(join(dir, file), 'utf8');
    const mb = Buffer.byteLength(text) / 1e6;
    let tokens = count(text);  // warm-up
    let best = Infinity;
    let spent = 0;
    let runs = 0;
    while (runs < 1 || (spent < minSeconds && runs < 5)) {
      const s = performance.now();
      tokens = count(text);
      const dt = (performance.now() - s) / 1000;
      best = Math.min(best, dt);
      spent += dt;
      runs++;
    }
    results[file.replace(/\.txt$/, '')] = { mbps: mb / best, tokens };
  }
  process.stdout.write(JSON.stringify({ loadMs, peakRssMb: process.resourceUsage().maxRSS / 1000, results }));
}

// ------------------------------------------------------------------------------------------
// Parent

function runOurs(bench, minTime) {
  const out = execFileSync(bench, ['--benchmark_format=json', `--benchmark_min_time=${minTime}`,
    '--benchmark_filter=^(build|count)/'], {
    maxBuffer: 1 << 26,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const report = JSON.parse(out.toString());
  const ours = { build: {}, count: {} };
  for (const b of report.benchmarks) {
    const parts = b.name.split('/');
    if (parts[0] === 'build') ours.build[parts[1]] = b.real_time;  // ms
    if (parts[0] === 'count') {
      ours.count[`${parts[1]}/${parts[2]}`] = { mbps: b['MB/s'], tokens: b.tokens, peakRssMb: b.peak_rss_MB, tablesMb: b.tables_MB };
    }
  }
  return ours;
}

function fmt(x, width = 8, digits = 1) {
  return (Number.isFinite(x) ? x.toFixed(digits) : '-').padStart(width);
}

async function parent() {
  const quick = process.argv.includes('--quick');
  const bench = resolve(arg('--bench', join(root, 'build', 'release', 'bench', 'tokenizer_bench')));
  if (!existsSync(bench)) {
    console.error(`${bench} not found: build it with -DLANTERNIX_BUILD_BENCH=ON, or pass --bench PATH`);
    process.exit(1);
  }
  const modules = ensureReferences(referencesDir(join(dirname(bench), 'node-references')));
  const dir = mkdtempSync(join(tmpdir(), 'lanternix-tokenizer-'));
  try {
    execFileSync(bench, [`--dump-corpus=${dir}`], { stdio: 'inherit' });
    console.log(`corpus: ${dir} (mixed ${readFileSync(join(dir, 'corpus.txt')).length} bytes)`);
    console.log('running our benchmark ...');
    const ours = runOurs(bench, quick ? 0.2 : 1.0);

    const refs = {};
    for (const reference of REFERENCES) {
      for (const encoding of ENCODINGS) {
        console.log(`running ${reference} ${encoding} ...`);
        const r = spawnSync(process.execPath, [fileURLToPath(import.meta.url), '--child', reference, encoding, dir,
          quick ? '0' : '2', modules], { maxBuffer: 1 << 26, stdio: ['ignore', 'pipe', 'inherit'] });
        if (r.status !== 0) throw new Error(`${reference} ${encoding} failed`);
        refs[`${reference}/${encoding}`] = JSON.parse(r.stdout.toString());
      }
    }

    const names = readdirSync(dir).sort().map((f) => f.replace(/\.txt$/, ''));
    const order = ['corpus', ...names.filter((n) => n !== 'corpus')];
    for (const encoding of ENCODINGS) {
      console.log(`\n${encoding}: MB/s (token counts: = agrees with tiktoken, ! differs)`);
      console.log(`${'input'.padEnd(16)}${'ours'.padStart(8)}${'tiktoken'.padStart(10)}${'gpt-tok'.padStart(9)}` +
        `${'(warm)'.padStart(8)}${'ours/tiktoken'.padStart(15)}${'ours/gpt-tok'.padStart(14)}` +
        `${'ours/faster'.padStart(13)}${'(warm)'.padStart(8)}  counts`);
      for (const name of order) {
        const kind = name === 'corpus' ? 'mixed' : name.replace(/^kind_/, '');
        const o = ours.count[`${encoding}/${kind}`];
        const t = refs[`tiktoken/${encoding}`].results[name];
        const g = refs[`gpt-tokenizer/${encoding}`].results[name];
        const w = refs[`gpt-tokenizer-warm/${encoding}`].results[name];
        if (!o || !t || !g || !w) continue;
        const faster = Math.max(t.mbps, g.mbps);
        const fasterWarm = Math.max(t.mbps, w.mbps);
        const marks = `ours${o.tokens === t.tokens ? '=' : '!'} gpt-tok${g.tokens === t.tokens ? '=' : '!'}`;
        console.log(`${(name === 'corpus' ? 'mixed (~8 MB)' : kind).padEnd(16)}${fmt(o.mbps, 8)}${fmt(t.mbps, 10)}` +
          `${fmt(g.mbps, 9)}${fmt(w.mbps, 8)}${fmt(o.mbps / t.mbps, 15)}${fmt(o.mbps / g.mbps, 14)}` +
          `${fmt(o.mbps / faster, 13)}${fmt(o.mbps / fasterWarm, 8)}  ${marks}`);
      }
      const o = ours.count[`${encoding}/mixed`];
      console.log(`build: ours ${fmt(ours.build[encoding], 0)} ms, tiktoken ${fmt(refs[`tiktoken/${encoding}`].loadMs, 0)} ms, ` +
        `gpt-tokenizer ${fmt(refs[`gpt-tokenizer/${encoding}`].loadMs, 0)} ms (module load included)`);
      console.log(`peak memory: ours ${fmt(o.peakRssMb, 0)} MB (process, ${fmt(o.tablesMb, 0)} MB of tables), ` +
        `tiktoken ${fmt(refs[`tiktoken/${encoding}`].peakRssMb, 0)} MB, gpt-tokenizer ` +
        `${fmt(refs[`gpt-tokenizer/${encoding}`].peakRssMb, 0)} MB (each process with its corpus)`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[2] === '--child') {
  await child(process.argv[3], process.argv[4], process.argv[5], Number(process.argv[6]), process.argv[7]);
} else {
  await parent();
}
