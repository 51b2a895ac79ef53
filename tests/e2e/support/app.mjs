// Starts WebKitWebDriver and, through it, the real `lanternix` executable in its automation mode.
// Every run gets its own home and XDG directories below a temporary folder.

import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const artifactsDir = join(root, 'test-artifacts', 'e2e');

export function appBinary() {
  const binary = process.env.LANTERNIX_BIN ?? join(root, 'build', 'test', 'lanternix');
  return resolve(binary);
}

function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

async function waitForDriver(port, driverProcess) {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (driverProcess.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driverProcess.exitCode}`);
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

/**
 * Removes a home the window used, once nothing writes in it any more: the web process may still be
 * writing its caches (the shader cache among them) for a while after the session ends, longer on a
 * busy machine, so a removal that finds a folder filled again meanwhile tries again, up to a minute.
 */
export async function removeHome(path) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    try {
      rmSync(path, { recursive: true, force: true, maxRetries: 10 });
      return;
    } catch (error) {
      if (!['ENOTEMPTY', 'EBUSY'].includes(error.code) || Date.now() > deadline) throw error;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

/** A fresh home directory and the environment that points HOME and the XDG directories into it. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'lanternix-e2e-'));
  return { home, env: homeEnv(home) };
}

export function homeEnv(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    // The start-up update check goes to a closed loopback port, never to the real endpoint; a test of
    // the update flow points it at its fake backend (honoured by a build configured for tests).
    LANTERNIX_TEST_UPDATE_ENDPOINT: 'http://127.0.0.1:9/api/update/{{target}}/{{arch}}/{{current_version}}'
  };
}

/**
 * Starts the driver and a session on the application; answers {driver, home, appData, logged, close}
 * where `logged()` is everything the driver and the program wrote to standard error so far (it also
 * passes through to the test's own).
 * Without options every launch gets a home of its own, removed on close; with `home` (and the `env`
 * to run in) the caller keeps the home, so that a second launch finds what the first one stored;
 * `binary` runs another copy of the program; `compose: false`: see below.
 */
export async function launchApp(options = {}) {
  const binary = options.binary ?? appBinary();
  const ownHome = options.home === undefined;
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'lanternix-e2e-'));
  // Where no GPU is reachable the application turns accelerated compositing off unless the
  // variable says otherwise; WebKitWebDriver's screenshots wait for a composed frame and never
  // return without compositing, so the window composes here unless the caller's environment
  // chooses (compositing.test.mjs runs the window both ways) or `compose: false` leaves it to the
  // application (the streaming bench, which measures the window as users get it).
  const env = { ...(options.compose === false ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: '0' }), ...(options.env ?? homeEnv(home)) };
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
    env,
    stdio: ['ignore', 'inherit', 'pipe']
  });
  let logged = '';
  driverProcess.stderr.setEncoding('utf8');
  driverProcess.stderr.on('data', (chunk) => {
    process.stderr.write(chunk);
    logged += chunk;
  });
  await waitForDriver(port, driverProcess);

  const capabilities = {
    browserName: 'lanternix',
    'webkitgtk:browserOptions': { binary, args: ['--automation'] }
  };
  const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
  // Scripts in the page may wait for conditions (events delivered, answers drawn): give them time on
  // a busy machine.
  await driver.manage().setTimeouts({ script: 120_000 });

  return {
    driver,
    home,
    appData: join(home, 'data', 'app.lanternix'),
    logged: () => logged,
    async close() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill('SIGTERM');
        if (ownHome) await removeHome(home);
      }
    }
  };
}

/**
 * Waits until the page has the shell's bridge object and the interface shows its start screen (after
 * the router's first navigation; the page shell's own start-up state comes before it), or has already
 * finished its start-up check and drawn a page.
 */
export async function waitForStartScreen(driver, timeoutMs = 120_000) {
  await driver.wait(
    async () =>
      driver.executeScript(
        `return !!window.__LANTERNIX_IPC__ &&
           !!document.querySelector('[data-testid=start-screen], [data-app-started]')`
      ),
    timeoutMs,
    'the start screen did not appear'
  );
}

/** Waits until the start-up check has finished and the first page is drawn. */
export async function waitForStarted(driver, timeoutMs = 120_000) {
  await driver.wait(
    async () => driver.executeScript("return !!document.querySelector('[data-app-started]')"),
    timeoutMs,
    'the interface did not finish starting'
  );
}

export async function saveScreenshot(driver, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, name);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
  return file;
}
