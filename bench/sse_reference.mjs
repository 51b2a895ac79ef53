#!/usr/bin/env node
// The reference of the streamed-answer benchmark: `eventsource-parser` (pinned in
// bench/package-lock.json, installed into the build folder when missing: see node_references.mjs)
// with JSON.parse on the data of every event, fed a stream file through a streaming UTF-8 decoder in
// pieces of the given sizes. sse_parser_bench runs it on the stream it measures itself and prints the
// ratios; by hand (the packages go to build/release/bench/node-references unless
// LANTERNIX_NODE_REFERENCES names another folder):
//
//   node bench/sse_reference.mjs STREAM_FILE [PIECE_BYTES ...]
//
// Prints one JSON object: {"<piece bytes>": {"mbps": <MB/s>, "cpu_mbps": <MB/s>, "events": <events
// parsed>}, ...}, the first by elapsed time and the second by the process's CPU time (Google
// Benchmark's rates are by CPU time; on a busy machine only these two compare). Each piece size is
// run once to warm up and then timed for at least two seconds, best run kept. MB are 10^6 bytes.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensureReferences, referencesDir } from './node_references.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function runOnce(createParser, body, piece) {
  let events = 0;
  let bad = 0;
  const parser = createParser({
    onEvent(event) {
      if (event.data === '[DONE]') return;
      const value = JSON.parse(event.data);
      if (typeof value !== 'object') bad++;
      events++;
    },
  });
  const decoder = new TextDecoder('utf-8', { fatal: true });
  const t0 = performance.now();
  const c0 = process.cpuUsage();
  for (let at = 0; at < body.length; at += piece) {
    parser.feed(decoder.decode(body.subarray(at, at + piece), { stream: true }));
  }
  parser.feed(decoder.decode());
  const cpu = process.cpuUsage(c0);
  const ms = performance.now() - t0;
  if (bad !== 0) throw new Error('an event was not a JSON object');
  return { ms, cpuMs: (cpu.user + cpu.system) / 1000, events };
}

async function main() {
  const [file, ...pieces] = process.argv.slice(2);
  if (!file) {
    console.error('usage: node bench/sse_reference.mjs STREAM_FILE [PIECE_BYTES ...]');
    process.exit(2);
  }
  const modules = ensureReferences(referencesDir(join(here, '..', 'build', 'release', 'bench', 'node-references')));
  const { createParser } = await import(join(modules, 'eventsource-parser', 'dist', 'index.js'));
  const body = readFileSync(file);
  const results = {};
  for (const piece of (pieces.length ? pieces : ['1024', '16']).map(Number)) {
    runOnce(createParser, body, piece);
    let best = Infinity;
    let bestCpu = Infinity;
    let events = 0;
    const start = performance.now();
    do {
      const r = runOnce(createParser, body, piece);
      best = Math.min(best, r.ms);
      bestCpu = Math.min(bestCpu, r.cpuMs);
      events = r.events;
    } while (performance.now() - start < 2000);
    results[piece] = { mbps: body.length / 1e6 / (best / 1000), cpu_mbps: body.length / 1e6 / (bestCpu / 1000), events };
  }
  process.stdout.write(JSON.stringify(results) + '\n');
}

await main();
