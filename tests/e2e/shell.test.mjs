// The real window, driven through WebKitWebDriver: the embedded start page under its content
// security policy, the command bridge with its permission set, events, the file scope and
// navigation.

import assert from 'node:assert/strict';
import { existsSync, lstatSync, readdirSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { launchApp, saveScreenshot, waitForStartScreen } from './support/app.mjs';
import { eventually } from './support/page.mjs';

// Runs `invoke` in the page and answers {ok, value} or {ok: false, error, isException}.
const callInPage = (driver, cmd, args) =>
  driver.executeScript(
    `const [cmd, args] = arguments;
     return window.__LANTERNIX_IPC__.invoke(cmd, args).then(
       (value) => ({ ok: true, value }),
       (error) => ({ ok: false, error, isException: error instanceof Error }));`,
    cmd,
    args
  );

describe('desktop shell', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await waitForStartScreen(app.driver);
  });
  after(async () => {
    await app?.close();
  });

  it('serves the start page from the application origin and blocks an injected inline script', async () => {
    const page = await app.driver.executeScript(
      'return { origin: location.origin, path: location.pathname, secure: window.isSecureContext }'
    );
    // The start address redirects to the assistants library before the first page is drawn.
    assert.deepEqual(page, { origin: 'lanternix://localhost', path: '/assistants', secure: true });

    const outcome = await app.driver.executeScript(
      `return new Promise((resolve) => {
         document.addEventListener('securitypolicyviolation',
           (e) => resolve({ directive: e.effectiveDirective, policy: e.originalPolicy }), { once: true });
         const script = document.createElement('script');
         script.textContent = 'window.__injected = true';
         document.body.appendChild(script);
         // An inline script runs as it is inserted; a blocked one reports the violation instead.
         if (window.__injected === true) resolve({ ran: true });
       })`
    );
    assert.equal(outcome.directive, 'script-src-elem');
    assert.equal(await app.driver.executeScript('return window.__injected === true'), false);
    // The policy the page runs under: the header the scheme handler sent, with the script hashes.
    assert.match(
      outcome.policy,
      /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; style-src 'self' 'unsafe-inline'; connect-src 'self'( https:\/\/\S+){5}; img-src 'self' data:; font-src 'self' data:$/
    );

    const file = await saveScreenshot(app.driver, 'start-screen.png');
    assert.ok(existsSync(file) && statSync(file).size > 1000);
  });

  it('answers the application version', async () => {
    assert.deepEqual(await callInPage(app.driver, 'plugin:app|version'), { ok: true, value: '1.6.2' });
  });

  it('refuses plug-in commands outside the permission set with the plain refusal text', async () => {
    for (const cmd of ['plugin:shell|open', 'plugin:window|set_title']) {
      const result = await callInPage(app.driver, cmd, { path: 'https://example.invalid', value: 'x' });
      assert.deepEqual(result, { ok: false, error: `Command ${cmd} not allowed by ACL`, isException: false });
    }
  });

  it('answers the top frame only: a sandboxed frame reaches no command, whatever its message says', async () => {
    const { driver } = app;
    await driver.executeScript(
      `const frame = document.createElement('iframe');
       frame.id = 'probe-frame';
       frame.setAttribute('sandbox', 'allow-scripts');
       frame.src = 'about:blank';
       document.body.appendChild(frame);`
    );
    await driver.switchTo().frame(await driver.findElement(By.css('#probe-frame')));
    let probe;
    try {
      probe = await driver.executeScript(
        `const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
         const ask = (message) =>
           Promise.resolve()
             .then(() => channel.postMessage(message))
             .then((reply) => ({ answered: reply }), (error) => ({ refused: String(error) }));
         return Promise.all([
           ask({ cmd: 'get_settings', args: {}, top: true }),
           ask({ cmd: 'plugin:path|resolve_directory', args: { directory: 14 }, top: true })
         ]).then((outcomes) => ({ origin: window.origin, outcomes }));`
      );
    } finally {
      await driver.switchTo().defaultContent();
      await driver.executeScript("document.getElementById('probe-frame').remove()");
    }
    assert.equal(probe.origin, 'null', 'the probe runs with an opaque origin');
    for (const outcome of probe.outcomes) {
      assert.ok('refused' in outcome || /not allowed/.test(String(outcome.answered?.error)), JSON.stringify(outcome));
    }

    // The application's own page still reaches both kinds of command.
    const settings = await callInPage(driver, 'get_settings', {});
    assert.equal(settings.ok, true, JSON.stringify(settings));
    assert.deepEqual(await callInPage(driver, 'plugin:path|resolve_directory', { directory: 14 }), {
      ok: true,
      value: app.appData
    });
  });

  it('brings a command error of the core back as a plain object', async () => {
    const result = await callInPage(app.driver, 'switch_user_context', { userId: '../other' });
    assert.deepEqual(result, {
      ok: false,
      isException: false,
      error: {
        type: 'Validation',
        data: { message: 'Invalid user_id: contains disallowed characters', field: null }
      }
    });
    // Argument errors and unknown names are plain texts of the bridge.
    assert.deepEqual(await callInPage(app.driver, 'switch_user_context', {}), {
      ok: false,
      isException: false,
      error: 'invalid args `userId` for command `switch_user_context`: missing required key userId'
    });
    assert.deepEqual(await callInPage(app.driver, 'no_such_command', {}), {
      ok: false,
      isException: false,
      error: 'Command no_such_command not found'
    });
  });

  it('sends arguments held in proxies as plain data and refuses arguments JSON cannot hold', async () => {
    const result = await app.driver.executeScript(
      `const ipc = window.__LANTERNIX_IPC__;
       const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: error instanceof Error ? String(error) : error }));
       const cyclic = {}; cyclic.self = cyclic;
       return Promise.all([
         settle(ipc.invoke('switch_user_context', new Proxy({ userId: new Proxy(['../other'], {})[0] }, {}))),
         settle(ipc.invoke('plugin:app|version', new Proxy({ nested: new Proxy({ a: 1 }, {}) }, {}))),
         settle(ipc.invoke('plugin:app|version', cyclic))
       ]);`
    );
    // The core's own refusal of the value: the call reached it with the proxy's contents.
    assert.match(result[0].error?.data?.message ?? '', /Invalid user_id: contains disallowed characters/);
    assert.deepEqual(result[1], { ok: true, value: '1.6.2' });
    assert.equal(result[2].ok, false);
    assert.match(result[2].error, /^TypeError/);
  });

  it('delivers events to the listeners of their name until they unlisten', async () => {
    // Events arrive in the order they were sent: a marker event sent after the others shows that
    // they have all been delivered, however long that takes.
    const seen = await app.driver.executeScript(
      `const ipc = window.__LANTERNIX_IPC__;
       const seen = [];
       const markers = [];
       const markerSeen = (n) => new Promise((resolve) => {
         const check = () => (markers.includes(n) ? resolve() : setTimeout(check, 20));
         check();
       });
       return ipc.listen('shell-test-marker', (e) => markers.push(e.payload.n)).then(async (unlistenMarker) => {
         const unlisten = await ipc.listen('shell-test', (e) => seen.push(e.payload));
         await ipc.invoke('plugin:event|emit', { event: 'shell-test', payload: { n: 1 } });
         await ipc.invoke('plugin:event|emit', { event: 'other', payload: { n: 9 } });
         await ipc.invoke('plugin:event|emit', { event: 'shell-test-marker', payload: { n: 1 } });
         await markerSeen(1);
         await unlisten();
         await ipc.invoke('plugin:event|emit', { event: 'shell-test', payload: { n: 2 } });
         await ipc.invoke('plugin:event|emit', { event: 'shell-test-marker', payload: { n: 2 } });
         await markerSeen(2);
         await unlistenMarker();
         return seen;
       });`
    );
    assert.deepEqual(seen, [{ n: 1 }]);
  });

  it('reads and writes text files in the application-data directory only', async () => {
    const dir = await callInPage(app.driver, 'plugin:path|resolve_directory', { directory: 14 });
    assert.deepEqual(dir, { ok: true, value: app.appData });
    const logs = `${app.appData}/logs`;
    assert.equal((await callInPage(app.driver, 'plugin:fs|mkdir', { path: logs, options: { recursive: true } })).ok, true);
    const file = `${logs}/update.log`;
    await callInPage(app.driver, 'plugin:fs|write_text_file', { path: file, contents: 'one\n' });
    await callInPage(app.driver, 'plugin:fs|write_text_file', { path: file, contents: 'two\n', options: { append: true } });
    assert.deepEqual(await callInPage(app.driver, 'plugin:fs|read_text_file', { path: file }), { ok: true, value: 'one\ntwo\n' });

    for (const path of ['/etc/hostname', `${app.appData}/../escape.txt`]) {
      const refused = await callInPage(app.driver, 'plugin:fs|read_text_file', { path });
      assert.equal(refused.ok, false);
      assert.match(refused.error, /^forbidden path: /);
    }
  });

  it('keeps its files and those of its web view from other users', async () => {
    const { driver } = app;
    const logs = `${app.appData}/logs`;
    assert.equal((await callInPage(driver, 'plugin:fs|mkdir', { path: logs, options: { recursive: true } })).ok, true);
    const written = await callInPage(driver, 'plugin:fs|write_text_file', { path: `${logs}/modes.log`, contents: 'x\n' });
    assert.equal(written.ok, true);
    // The web view's storage: the page's local storage and databases make WebKit write its files.
    await driver.executeScript("localStorage.setItem('lanternix-modes', 'x'); indexedDB.open('lanternix-modes')");
    // Regular files with their modes; WebKit may remove a journal between the listing and its look.
    const filesBelow = (dir) =>
      (existsSync(dir) ? readdirSync(dir, { recursive: true }) : []).flatMap((name) => {
        const stat = lstatSync(join(dir, name), { throwIfNoEntry: false });
        return stat?.isFile() ? [{ file: join(dir, name), mode: stat.mode & 0o777 }] : [];
      });
    const webkitDirs = [join(app.appData, 'webview'), join(app.home, 'cache', 'app.lanternix')];
    await driver.wait(
      async () => {
        const names = webkitDirs.flatMap(filesBelow).map(({ file }) => basename(file));
        return names.includes('origin') && names.some((name) => name.endsWith('.localstorage'));
      },
      60_000,
      "WebKit's storage files"
    );
    const open = [app.appData, webkitDirs[1], join(app.home, '.lanternix')]
      .flatMap(filesBelow)
      .filter(({ mode }) => (mode & 0o077) !== 0)
      .map(({ file, mode }) => `${file} ${mode.toString(8)}`);
    assert.deepEqual(open, []);
  });

  it('keeps the page on the application origin when a script navigates away', async () => {
    await app.driver.executeScript("location.href = 'https://example.invalid/'");
    // The shell decides on every navigation and logs the ones it refuses.
    await eventually(app.logged, /Navigation to https:\/\/example\.invalid\/ refused/, 'the refusal');
    assert.equal(await app.driver.executeScript('return location.origin'), 'lanternix://localhost');
  });

  it('answers unknown paths with the start page', async () => {
    const page = await app.driver.executeScript(
      `return fetch('/assistants/some-id?tab=x').then(async (r) => ({ status: r.status, html: await r.text() }))`
    );
    assert.equal(page.status, 200);
    assert.match(page.html, /<title>Lanternix<\/title>/);
  });
});
