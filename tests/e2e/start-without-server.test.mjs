// The window's start with a stored sign-in while the server does not answer, in the real window: the
// pages show while the server has not answered, with the connection notice and never the sign-in
// page or a blank one, and the stored user is signed in once the server answers, in the same
// document (no reload). The server holds the profile request until the test lets it go, and the
// window's requests are given ten minutes (the test build's time-out), longer than any wait of the
// test: a start that waited for the server, until its answer or its time-out, would never show them.
// Both kinds of stored sign-in: one whose account is kept on this machine (made by this version),
// which opens the user's own library offline meanwhile, and one without it (made by an older
// version), which waits for the server, saying that it is being reached.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { launchApp, makeHome, saveScreenshot, waitForStartScreen, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { absent, present, textIn, until, waitFor } from './support/page.mjs';
import { signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };
const NOTICE = '[data-testid=connection-notice]';

async function backendCall(baseUrl, route, body) {
  const answer = await fetch(`${baseUrl}${route}`, { method: 'POST', body });
  assert.ok(answer.ok, `${route} ${body}`);
}

/** How many requests for `path` the backend has received. */
async function received(baseUrl, path) {
  const answer = await fetch(`${baseUrl}/fake/requests?path=${path}`);
  return (await answer.json()).length;
}

describe('a start whose server does not answer', () => {
  let backend;
  let keyring;
  let home;
  let env;
  let app;

  before(async () => {
    backend = await startFakeBackend({ accounts: [ada] });
    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl, OPENAI_API_BASE: backend.baseUrl, LANTERNIX_TEST_HTTP_TIMEOUT_MS: '600000' };
    // The sign-in the restarts find stored.
    app = await launchApp({ home, env });
    await waitForStarted(app.driver);
    await signIn(app.driver, ada);
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  });

  const cases = [
    { name: 'its account kept on this machine', kept: true, meanwhile: 'offline' },
    // The profile kept beside the tokens removed: a sign-in as an older version stored it.
    { name: 'no account kept', kept: false, meanwhile: 'connecting' }
  ];

  for (const [i, { name, kept, meanwhile }] of cases.entries()) {
    it(`shows its pages while the server has not answered and signs the stored user in once it answers: ${name}`, async (t) => {
      await app.close();
      app = undefined;
      if (!kept) {
        const item = ['service', 'app.lanternix', 'account', 'lanternix_account'];
        await promisify(execFile)('secret-tool', ['clear', ...item], { env: keyring.env });
        await assert.rejects(promisify(execFile)('secret-tool', ['lookup', ...item], { env: keyring.env }), 'no account kept');
      }
      // Every request for the signed-in user's profile is held until the gate opens.
      const gate = `me-${i}`;
      await backendCall(backend.baseUrl, '/fake/holds', JSON.stringify({ method: 'GET', path: '/api/v1/users/me', gate }));
      const asked = await received(backend.baseUrl, '/api/v1/users/me');
      app = await launchApp({ home, env });
      const { driver } = app;
      await waitForStartScreen(driver);

      // The pages with the notice and without the sign-in page, while the profile is held; the time
      // (the document's own, from its start) is a figure.
      const shownAt = await waitFor(
        driver,
        `return document.querySelector('[data-app-started] ${NOTICE}') &&
           !document.querySelector('[data-testid=sign-in-guard]') ? performance.now() : null`,
        'the pages with the connection notice'
      );
      t.diagnostic(`the pages showed ${Math.round(shownAt)} ms after the document started`);
      assert.ok((await received(backend.baseUrl, '/api/v1/users/me')) > asked, 'the profile was asked for and is held');
      await driver.executeScript('window.__sameDocument = true');

      // Meanwhile: the user's own library, offline, or the server being reached.
      await present(driver, `${NOTICE}[data-state=${meanwhile}]`);
      if (kept) {
        await textIn(driver, '[data-testid=user-menu]', ada.email);
        await present(driver, '[data-testid=assistants-page]');
      } else {
        await present(driver, '[data-testid=sign-in-guard-connecting]');
        await present(driver, '[data-testid=connection-other-account]');
      }
      await saveScreenshot(driver, `start-without-server-${meanwhile}.png`);

      await backendCall(backend.baseUrl, '/fake/gates/open', gate);
      // Signed in with the server: the notice goes (offline, at the next question the window asks).
      await absent(driver, NOTICE);
      await textIn(driver, '[data-testid=user-menu]', ada.email);
      await present(driver, '[data-testid=assistants-page]');
      await until(driver, 'return window.__sameDocument === true', 'the same document, never reloaded');
    });
  }
});
