// Bundles the Markdown display's reader and writer with the Markdown benchmark's cases into one
// script for a bare JavaScriptCore context (bench/markdown_bench.cpp), with the interface's own
// esbuild (frontend/node_modules) and a sanitiser that hands the HTML back (no page to parse it in).
//
//   node bench/markdown_bundle.mjs <output file>

import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error('usage: node bench/markdown_bundle.mjs <output file>');
  process.exit(2);
}

const esbuild = createRequire(join(here, '..', 'frontend', 'package.json'))('esbuild');
esbuild.buildSync({
  entryPoints: [join(here, 'markdown_display.ts')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  alias: { dompurify: join(here, 'markdown_purify_stub.ts') },
  // The reader, for the bench's own comparison, from the interface's packages.
  nodePaths: [join(here, '..', 'frontend', 'node_modules')],
  outfile: resolve(output),
  logLevel: 'warning'
});
