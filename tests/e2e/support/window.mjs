// One running window for a test file: the fake backend (which also plays the model), a keyring of
// its own and the application in a fresh home, and the sign-in most files start from.

import { launchApp, makeHome, removeHome, waitForStarted } from './app.mjs';
import { startFakeBackend } from './backend.mjs';
import { startKeyring } from './keyring.mjs';
import { click, present, type } from './page.mjs';

/**
 * Starts the fake backend with `backendOptions`, a keyring and the window, and waits until the
 * interface has started. `env` adds to (or overrides) the application's environment. `close()`
 * ends all of it and removes the home; it may be called after a failed start.
 */
export async function openWindow(backendOptions = {}, env = {}) {
  const opened = { backend: undefined, keyring: undefined, app: undefined, driver: undefined, home: undefined };
  opened.close = async () => {
    await opened.app?.close();
    await opened.keyring?.stop();
    await opened.backend?.stop();
    if (opened.home) await removeHome(opened.home);
  };
  try {
    opened.backend = await startFakeBackend(backendOptions);
    const made = makeHome();
    opened.home = made.home;
    opened.keyring = await startKeyring(made.env);
    const base = opened.backend.baseUrl;
    opened.app = await launchApp({
      home: opened.home,
      env: { ...opened.keyring.env, VEXA_API_BASE: base, OPENAI_API_BASE: base, ...env }
    });
    opened.driver = opened.app.driver;
    await waitForStarted(opened.driver);
  } catch (error) {
    await opened.close();
    throw error;
  }
  return opened;
}

/** Signs `user` in from the sidebar's button and waits for the user menu. */
export async function signIn(driver, { email, password }) {
  await click(driver, '[data-testid=sidebar-sign-in]');
  await type(driver, '#login-email', email);
  await type(driver, '#login-password', password);
  await click(driver, '[data-testid=login-form] button[type=submit]');
  await present(driver, '[data-testid=user-menu]');
}
