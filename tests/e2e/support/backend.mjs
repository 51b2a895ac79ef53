// Starts `lanternix-fake-backend` (the fake account service on 127.0.0.1) and answers its base URL.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export function fakeBackendBinary() {
  return resolve(process.env.LANTERNIX_FAKE_BACKEND_BIN ?? join(root, 'build', 'test', 'lanternix-fake-backend'));
}

/**
 * `accounts`: [{email, password, name?}] that exist from the start; `extraListings`: that many more
 * sample listings in the marketplace; `updateDir`: a folder whose files answer the update endpoint
 * and its package downloads. Answers {baseUrl, stop}.
 */
export async function startFakeBackend({ accounts = [], extraListings = 0, updateDir } = {}) {
  const args = accounts.flatMap(({ email, password, name }) => [
    '--account',
    [email, password, ...(name === undefined ? [] : [name])].join(':')
  ]);
  if (extraListings > 0) args.push('--extra-listings', String(extraListings));
  if (updateDir !== undefined) args.push('--update-dir', updateDir);
  const child = spawn(fakeBackendBinary(), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const first = once(lines, 'line');
  const exited = once(child, 'exit').then(([code]) => {
    throw new Error(`lanternix-fake-backend exited with ${code} before it was ready`);
  });
  const [baseUrl] = await Promise.race([first, exited]);
  exited.catch(() => {});
  if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(baseUrl)) throw new Error(`unexpected first line: ${baseUrl}`);
  return {
    baseUrl,
    async stop() {
      if (child.exitCode !== null) return;
      const done = once(child, 'exit');
      child.stdin.end();
      await done;
    }
  };
}
