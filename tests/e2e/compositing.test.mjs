// The window with WebKit's accelerated compositing turned off (WEBKIT_DISABLE_COMPOSITING_MODE=1,
// what users set to work around GPU drivers, and what the shell sets itself where no GPU is
// reachable) and on (the variable set to 0, the user's choice, kept by the shell). WebKit crashes in
// a view transition without compositing, so the shell tells the page and the page never starts one;
// with compositing the theme changes with its cross-fade. Either way the application starts, and
// changes its theme, without a crash.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchApp, makeHome, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { click, gone, shown, type, waitFor } from './support/page.mjs';

const known = { email: 'grace@example.com', password: 'Compiler1952', name: 'Grace' };

for (const { compositing, variable } of [
  { compositing: false, variable: '1' },
  { compositing: true, variable: '0' }
]) {
  describe(`${compositing ? 'with' : 'without'} accelerated compositing`, () => {
    let backend;
    let keyring;
    let home;
    let env;
    let app;

    before(async () => {
      backend = await startFakeBackend({ accounts: [known] });
      ({ home, env } = makeHome());
      keyring = await startKeyring(env);
      env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl, WEBKIT_DISABLE_COMPOSITING_MODE: variable };
      app = await launchApp({ home, env });
    });

    after(async () => {
      await app?.close();
      await keyring?.stop();
      await backend?.stop();
      if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
    });

    it(`starts, tells the page ${compositing ? 'it may' : 'not to'} animate, and changes the theme`, async () => {
      const { driver } = app;
      await waitForStarted(driver);
      assert.deepEqual(await driver.executeScript('return window.__LANTERNIX_SHELL__'), { viewTransitions: compositing });

      await click(driver, '[data-testid=sign-in-guard] button');
      await type(driver, '#login-email', known.email);
      await type(driver, '#login-password', known.password);
      await click(driver, '[data-testid=login-form] button[type=submit]');
      await gone(driver, '[data-testid=login-form]');
      await click(driver, 'a[href="/settings"]');
      await shown(driver, '[data-testid=settings-page]');
      await click(driver, '[data-testid=settings-tab-appearance]');

      // Count the transitions the page starts from here on.
      await driver.executeScript(`
        window.__transitions = 0;
        const start = document.startViewTransition;
        if (typeof start === 'function') {
          document.startViewTransition = function (update) { window.__transitions++; return start.call(this, update); };
        }`);
      for (const mode of ['dark', 'light', 'dark']) {
        await click(driver, `button[data-mode=${mode}]`);
        await waitFor(driver, `return document.documentElement.dataset.theme === '${mode}'`, `the ${mode} theme`);
      }
      // With compositing the page may cross-fade (unless the desktop asks for reduced motion).
      if (!compositing) assert.equal(await driver.executeScript('return window.__transitions'), 0);
      // Still alive: the page and the core both answer.
      const version = await driver.executeScript('return window.__LANTERNIX_IPC__.invoke("plugin:app|version")');
      assert.match(version, /^\d+\.\d+\.\d+$/);
    });
  });
}
