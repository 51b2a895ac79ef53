// Where the Node references of the benchmarks find their npm packages (bench/package.json, pinned by
// bench/package-lock.json): a folder of the build that holds the benchmarks, never the checkout, so
// that build folders of one checkout do not share or race on it. The benchmarks pass it in
// LANTERNIX_NODE_REFERENCES (<build>/bench/node-references).
//
// The packages are installed on first use into a temporary sibling folder, which takes the folder's
// place only once `npm ci` has finished: a run never sees a half-installed tree, and two runs at
// once each install and the first to finish wins.

import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const PACKAGE_FILES = ['package.json', 'package-lock.json'];
const MARK = 'installed-from';

/** The folder of the references: LANTERNIX_NODE_REFERENCES, else `fallback`. */
export function referencesDir(fallback) {
  return resolve(process.env.LANTERNIX_NODE_REFERENCES ?? fallback);
}

function wanted() {
  const hash = createHash('sha256');
  for (const name of PACKAGE_FILES) hash.update(readFileSync(join(here, name)));
  return hash.digest('hex');
}

/**
 * Makes sure `dir` holds a complete install of the locked packages and answers its node_modules.
 * npm's output goes to standard error, so that a reference's standard output stays its report.
 */
export function ensureReferences(dir) {
  const want = wanted();
  const current = () => existsSync(join(dir, MARK)) && readFileSync(join(dir, MARK), 'utf8') === want;
  if (!current()) {
    mkdirSync(dirname(dir), { recursive: true });
    const staging = `${dir}.installing-${process.pid}`;
    rmSync(staging, { recursive: true, force: true });
    mkdirSync(staging);
    try {
      for (const name of PACKAGE_FILES) copyFileSync(join(here, name), join(staging, name));
      execFileSync('npm', ['ci', '--prefix', staging, '--ignore-scripts', '--no-audit', '--no-fund', '--loglevel=error'], {
        stdio: ['ignore', process.stderr, 'inherit']
      });
      writeFileSync(join(staging, MARK), want);
      if (!current()) {
        // A stale install moves aside first: a folder cannot be renamed over a full one.
        if (existsSync(dir)) renameSync(dir, `${staging}.old`);
        try {
          renameSync(staging, dir);
        } catch (error) {
          // Another run put its complete install there first.
          if (!current()) throw error;
        }
      }
    } finally {
      rmSync(staging, { recursive: true, force: true });
      rmSync(`${staging}.old`, { recursive: true, force: true });
    }
  }
  return join(dir, 'node_modules');
}
