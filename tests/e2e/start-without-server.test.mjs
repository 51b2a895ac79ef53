// The window's start with a stored sign-in while the server does not answer, in the real window: the
// pages show within a few seconds, saying that the server is being reached (or, where the stored
// sign-in's account is kept on this machine, working offline from it), never the sign-in page or a
// blank one; once the server answers, the stored user is signed in, in the same document (no reload).

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchApp, makeHome, saveScreenshot, waitForStartScreen, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { absent, present, until, waitFor } from './support/page.mjs';
import { signIn } from './support/window.mjs';

const ada = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

async function backendCall(baseUrl, route, body) {
  const answer = await fetch(`${baseUrl}${route}`, { method: 'POST', body });
  assert.ok(answer.ok, `${route} ${body}`);
}

/** Whether the backend has received a request for `path`. */
async function received(baseUrl, path) {
  const answer = await fetch(`${baseUrl}/fake/requests?path=${path}`);
  return (await answer.json()).length > 0;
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
    env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl, OPENAI_API_BASE: backend.baseUrl };
    // The sign-in the restart finds stored.
    app = await launchApp({ home, env });
    await waitForStarted(app.driver);
    await signIn(app.driver, ada);
    await app.close();
    app = undefined;
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  });

  it('shows its pages within 5 s, then signs the stored user in once the server answers', async () => {
    // Every request for the signed-in user's profile is held until the gate opens.
    await backendCall(backend.baseUrl, '/fake/holds', JSON.stringify({ method: 'GET', path: '/api/v1/users/me', gate: 'me' }));
    app = await launchApp({ home, env });
    const { driver } = app;
    await waitForStartScreen(driver);

    // The pages, with the connection notice and without the sign-in page, as soon as they show; the
    // time is the document's own, from its start.
    const shownAt = await waitFor(
      driver,
      `return document.querySelector('[data-app-started] [data-testid=connection-notice]') &&
         !document.querySelector('[data-testid=sign-in-guard]') ? performance.now() : null`,
      'the pages with the connection notice'
    );
    assert.ok(shownAt < 5_000, `the pages showed after ${Math.round(shownAt)} ms`);
    assert.ok(await received(backend.baseUrl, '/api/v1/users/me'), 'the profile was asked for and is held');
    await saveScreenshot(driver, 'start-without-server.png');
    await driver.executeScript('window.__sameDocument = true');

    await backendCall(backend.baseUrl, '/fake/gates/open', 'me');
    await present(driver, '[data-testid=user-menu]');
    // Online: the notice goes once the server has answered (an offline start asks it again by itself).
    await absent(driver, '[data-testid=connection-notice]');
    await present(driver, '[data-testid=assistants-page]');
    await until(driver, 'return window.__sameDocument === true', 'the same document, never reloaded');
  });
});
