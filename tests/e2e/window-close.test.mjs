// Closing the window while the backend holds a request, in the real window: the program ends by
// itself soon after the close, whatever it was waiting for, and started again right after it opens
// as usual, the user still signed in. Each case holds another kind of request in the fake backend
// (which never answers it while the test runs) and starts it from the page. A restart that the
// interface asks for while a request hangs starts the program again as soon.

import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { appBinary, launchApp, makeHome, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { scriptStreamed, textStream } from './support/model.mjs';
import { $, click, eventually, present, type, until } from './support/page.mjs';
import { signIn } from './support/window.mjs';
import { Key } from 'selenium-webdriver';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
/**
 * How soon the program ends after the close, or starts again after a restart is asked for: the
 * fault's order, not the machine's. A busy 2-core run of the test build ends it in 1.2 to 1.5 s and
 * restarts it in 1.6 s (the quit's own deadline is 3 s); a program that waited for what it holds
 * would end only when a request's time-out (30 s) came, or never.
 */
const CLOSE_LIMIT_MS = 16_000;

/** The program's process for `home`: the one running `binary` with that home. */
function programProcess(binary, home) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (argv[0] !== binary) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environment.includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

/** Whether the process has ended (gone, or a zombie its parent has not reaped yet). */
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return /^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3));
  } catch {
    return true;
  }
}

/** Milliseconds from `start` until the process has ended; fails past `limitMs`. */
async function timeToEnd(pid, start, limitMs) {
  while (!ended(pid)) {
    if (performance.now() - start > limitMs) assert.fail(`the program still ran ${limitMs} ms after the close`);
    await new Promise((r) => setTimeout(r, 10));
  }
  return performance.now() - start;
}

const post = async (baseUrl, path, body) => {
  const answer = await fetch(`${baseUrl}${path}`, { method: 'POST', body: JSON.stringify(body) });
  assert.ok(answer.ok, `${path} took ${JSON.stringify(body)}`);
};
const received = async (baseUrl, path) => (await (await fetch(`${baseUrl}/fake/requests?path=${path}`)).json()).length;

/** Starts a command in the page without waiting for its answer. */
const start = (driver, name, args) =>
  driver.executeScript('window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1]).catch(() => {})', name, args);

const held = [
  {
    name: "a command's request (the usage limits)",
    path: '/api/v1/limits',
    hold: { method: 'GET', path: '/api/v1/limits', gate: 'never' },
    begin: (driver) => start(driver, 'get_ai_energy_status', {})
  },
  {
    name: 'the analytics send, which the last flush at exit waits for too',
    path: '/api/v1/analytics/events',
    hold: { method: 'POST', path: '/api/v1/analytics/events', gate: 'never' },
    begin: async (driver) => {
      await start(driver, 'track_event', { request: { eventName: 'test.held', properties: {} } });
      await start(driver, 'flush_analytics', {});
    }
  },
  {
    name: 'a streamed answer',
    path: '/v1/responses',
    begin: async (driver, baseUrl) => {
      await scriptStreamed(baseUrl, { events: textStream(['Never ', 'sent.']), gate: 'never' });
      await click(driver, '[data-testid=new-chat]');
      await until(driver, 'return /^\\/conversations\\/[^/]+$/.test(location.pathname)', 'a new conversation');
      const field = '[data-testid=chat-input] textarea';
      await until(driver, `const f = document.querySelector('${field}'); return !!f && !f.disabled`, 'the message input');
      await type(driver, field, 'Are you there?');
      await (await $(driver, field)).sendKeys(Key.ENTER);
    }
  }
];

describe('closing the window while a request hangs', () => {
  for (const { name, path, hold, begin } of held) {
    it(`ends the program within ${CLOSE_LIMIT_MS / 1000} s, and it starts again as usual: ${name}`, async () => {
      const backend = await startFakeBackend({ accounts: [ada] });
      const { home, env: homeEnvironment } = makeHome();
      const keyring = await startKeyring(homeEnvironment);
      const env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl, OPENAI_API_BASE: backend.baseUrl };
      const apps = [];
      try {
        const app = await launchApp({ home, env });
        apps.push(app);
        const { driver } = app;
        await waitForStarted(driver);
        await signIn(driver, ada);
        const pid = programProcess(appBinary(), home);
        assert.ok(pid, 'the program is found among the processes');

        if (hold) await post(backend.baseUrl, '/fake/holds', hold);
        const before = await received(backend.baseUrl, path);
        await begin(driver, backend.baseUrl);
        await eventually(() => received(backend.baseUrl, path), (count) => count > before, `the request to ${path} at the backend`);

        // The driver answers the close once the program has ended: the end is watched meanwhile.
        const closedAt = performance.now();
        const closing = driver.close().catch(() => {});
        const ending = timeToEnd(pid, closedAt, CLOSE_LIMIT_MS);
        ending.catch(() => {});
        // Started again at once, while the closed one may still be ending: it opens as usual, with
        // the user still signed in.
        const again = await launchApp({ home, env });
        apps.push(again);
        const took = await ending;
        console.log(`closed with ${name} held: the program ended ${Math.round(took)} ms after the close`);
        await closing;
        await waitForStarted(again.driver);
        await present(again.driver, '[data-testid=user-menu]');
      } finally {
        for (const app of apps) await app.close().catch(() => {});
        await keyring.stop();
        await backend.stop();
        rmSync(home, { recursive: true, force: true, maxRetries: 10 });
      }
    });
  }
});

describe('a restart asked for while a request hangs', () => {
  it(`starts the program again within ${CLOSE_LIMIT_MS / 1000} s, and it opens as usual`, async () => {
    const backend = await startFakeBackend({ accounts: [ada] });
    const { home, env: homeEnvironment } = makeHome();
    const keyring = await startKeyring(homeEnvironment);
    const env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl, OPENAI_API_BASE: backend.baseUrl };
    // The program runs from a copy of its own, which the test replaces as an update does.
    const folder = mkdtempSync(join(tmpdir(), 'lanternix-restart-'));
    const copy = join(folder, 'lanternix');
    copyFileSync(appBinary(), copy);
    chmodSync(copy, 0o755);
    const started = join(folder, 'restarted.pid');
    let app;
    try {
      app = await launchApp({ home, env, binary: copy });
      const { driver } = app;
      await waitForStarted(driver);
      await signIn(driver, ada);

      await post(backend.baseUrl, '/fake/holds', { method: 'GET', path: '/api/v1/limits', gate: 'never' });
      const before = await received(backend.baseUrl, '/api/v1/limits');
      await start(driver, 'get_ai_energy_status', {});
      await eventually(() => received(backend.baseUrl, '/api/v1/limits'), (count) => count > before, 'the held request at the backend');
      const held = await received(backend.baseUrl, '/api/v1/limits');

      // What the restart runs: notes its process id, then runs the program on its own (not under
      // the driver), in the same home.
      writeFileSync(`${copy}.new`, ['#!/bin/sh', `echo $$ > '${started}.new' && mv '${started}.new' '${started}'`, `exec '${appBinary()}'`, ''].join('\n'));
      chmodSync(`${copy}.new`, 0o755);
      renameSync(`${copy}.new`, copy);

      const askedAt = performance.now();
      await start(driver, 'plugin:process|restart', {});
      while (!existsSync(started)) {
        if (performance.now() - askedAt > CLOSE_LIMIT_MS) assert.fail(`the program had not started again ${CLOSE_LIMIT_MS} ms after the restart was asked for`);
        await new Promise((r) => setTimeout(r, 10));
      }
      console.log(`restarted ${Math.round(performance.now() - askedAt)} ms after it was asked for, with a request held`);
      // Started as usual: its interface, the user signed in, asks for the usage limits again.
      await eventually(() => received(backend.baseUrl, '/api/v1/limits'), (count) => count > held, 'the restarted interface at the backend', 120_000);
    } finally {
      if (existsSync(started)) {
        // Ended, and waited for: it writes in the home until it is gone.
        const pid = Number(readFileSync(started, 'utf8').trim());
        const alive = () => {
          try {
            process.kill(pid, 0);
            return true;
          } catch {
            return false;
          }
        };
        if (alive()) process.kill(pid, 'SIGTERM');
        const endedBy = performance.now() + 60_000;
        while (alive() && performance.now() < endedBy) await new Promise((r) => setTimeout(r, 20));
        if (alive()) process.kill(pid, 'SIGKILL');
      }
      await app?.close().catch(() => {});
      await keyring.stop();
      await backend.stop();
      rmSync(home, { recursive: true, force: true, maxRetries: 10 });
      rmSync(folder, { recursive: true, force: true, maxRetries: 10 });
    }
  });
});
