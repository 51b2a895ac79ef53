// Signing in and out in the real window, with the core against the fake account service: the first
// start, registration, sign-in, the profile, sign-out, a refused password, and the language and
// theme kept across a restart of the application.

import assert from 'node:assert/strict';
import { existsSync, rmSync, statSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';

const known = { email: 'grace@example.com', password: 'Compiler1952', name: 'Grace' };
const fresh = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

const $ = (driver, css) => driver.findElement(By.css(css));

// Generous limits: on a busy machine a page or an answer may take long; a wait ends as soon as its
// condition holds.
async function waitFor(driver, script, what, timeoutMs = 60_000) {
  return driver.wait(async () => driver.executeScript(script), timeoutMs, `timed out waiting for ${what}`);
}

const bodyHas = (driver, text) =>
  waitFor(driver, `return document.body.innerText.includes(${JSON.stringify(text)})`, `the text "${text}"`);

const shown = (driver, css) =>
  waitFor(
    driver,
    `const el = document.querySelector(${JSON.stringify(css)}); return !!el && el.getClientRects().length > 0`,
    css
  );

const gone = (driver, css) => waitFor(driver, `return !document.querySelector(${JSON.stringify(css)})`, `${css} to go`);

/** Runs a user action on an element; right after something appears the driver may refuse it once or twice. */
async function act(driver, css, action) {
  await shown(driver, css);
  await driver.wait(
    async () => {
      try {
        await action(await $(driver, css));
        return true;
      } catch (error) {
        if (error.name === 'ElementNotInteractableError') {
          return false;
        }
        throw error;
      }
    },
    30_000,
    `${css} did not take the user's action`
  );
}

const click = (driver, css) => act(driver, css, (el) => el.click());

/** Replaces the text of an input by typing over its selected contents, so that input events fire. */
const type = (driver, css, text) =>
  act(driver, css, async (el) => {
    await el.click();
    await driver.executeScript('arguments[0].select()', el);
    await el.sendKeys(text);
  });

async function openSignInFromGuard(driver) {
  await click(driver, '[data-testid=sign-in-guard] button');
  await shown(driver, '[data-testid=login-form]');
}

async function signIn(driver, { email, password }) {
  await type(driver, '#login-email', email);
  await type(driver, '#login-password', password);
  await click(driver, '[data-testid=login-form] button[type=submit]');
}

async function openUserMenuItem(driver, item) {
  await click(driver, '[data-testid=user-menu]');
  await click(driver, `[data-testid=${item}]`);
}

const path = (driver) => driver.executeScript('return location.pathname');
const textOf = (driver, css) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.innerText.trim() ?? null`);

/** Picks an option of a native select the way a user does. */
async function choose(driver, selectCss, value) {
  // Right after the select appears (a tab just opened) the driver may refuse the option once or twice.
  await act(driver, selectCss, async () => (await $(driver, `${selectCss} option[value=${value}]`)).click());
}

describe('sign-in and account', () => {
  let backend;
  let keyring;
  let home;
  let env;
  let app;

  before(async () => {
    backend = await startFakeBackend({ accounts: [known] });
    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl };
    app = await launchApp({ home, env });
    await waitForStarted(app.driver);
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  });

  it('starts signed out on the assistants route, with the sign-in offered', async () => {
    const { driver } = app;
    assert.equal(await path(driver), '/assistants');
    await bodyHas(driver, 'Sign in required');
    await bodyHas(driver, 'Sign in to access assistants');
    await openSignInFromGuard(driver);
    const file = await saveScreenshot(driver, 'sign-in-dialog-light.png');
    assert.ok(existsSync(file) && statSync(file).size > 1000);
    assert.equal(await driver.executeScript("return document.documentElement.getAttribute('data-theme')"), 'light');
  });

  it('shows the refusal of a wrong password in the interface language and keeps the dialog open', async () => {
    const { driver } = app;
    await signIn(driver, { email: known.email, password: 'Wrong-password-1' });
    // The backend's code for refused credentials reaches the account store, which shows its text.
    await bodyHas(driver, 'Invalid email or password');
    assert.equal(await textOf(driver, '[data-testid=auth-error]'), 'Invalid email or password');
    assert.equal(await (await $(driver, '#login-email')).getAttribute('value'), known.email);
    await shown(driver, '[data-testid=login-form]');
  });

  it('creates an account and lands on the assistants route signed in', async () => {
    const { driver } = app;
    await click(driver, '[data-testid=to-register]');
    await shown(driver, '[data-testid=register-form]');
    await type(driver, '#register-name', fresh.name);
    await type(driver, '#register-email', `  ${fresh.email.toUpperCase()} `);
    await type(driver, '#register-password', fresh.password);
    await type(driver, '#register-confirm', fresh.password);
    await click(driver, '[data-testid=register-form] button[type=submit]');
    await bodyHas(driver, 'Account created successfully');
    await gone(driver, '[data-testid=register-form]');
    await shown(driver, '[data-testid=assistants-page]');
    assert.equal(await path(driver), '/assistants');
    assert.match(await textOf(driver, '[data-testid=user-menu]'), /^Ada\s+ada@example\.com$/);
  });

  it('saves a new display name from the profile dialog', async () => {
    const { driver } = app;
    await openUserMenuItem(driver, 'view-profile');
    await shown(driver, '#profile-name');
    assert.equal(await (await $(driver, '#profile-email')).getAttribute('value'), fresh.email);
    await type(driver, '#profile-name', '  Ada Lovelace ');
    await click(driver, '[data-testid=profile-form] button[type=submit]');
    await bodyHas(driver, 'Profile updated successfully');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone(driver, '#profile-name');
    assert.match(await textOf(driver, '[data-testid=user-menu]'), /^Ada Lovelace\s+ada@example\.com$/);
    // The core's answer after the change, as the next start would see it.
    const current = await driver.executeScript('return window.__LANTERNIX_IPC__.invoke("get_current_user")');
    assert.equal(current.name, 'Ada Lovelace');
  });

  it('signs out back to the sign-in offer, and signs in again', async () => {
    const { driver } = app;
    await openUserMenuItem(driver, 'sign-out');
    await bodyHas(driver, 'Successfully signed out');
    await shown(driver, '[data-testid=sign-in-guard]');
    await shown(driver, '[data-testid=sidebar-sign-in]');

    await openSignInFromGuard(driver);
    await signIn(driver, fresh);
    await bodyHas(driver, 'Successfully signed in');
    await shown(driver, '[data-testid=assistants-page]');
    assert.equal(await path(driver), '/assistants');
  });

  it('redirects the conversation list to the assistants and shows unknown paths as not found', async () => {
    const { driver } = app;
    for (const [from, to] of [
      ['/conversations', '/assistants'],
      ['/conversations/new', '/assistants']
    ]) {
      await driver.executeScript(`location.href = ${JSON.stringify(from)}`);
      await waitFor(driver, `return location.pathname === ${JSON.stringify(to)} && !!document.querySelector('[data-testid=assistants-page]')`, `${from} to land on ${to}`);
    }
    await driver.executeScript("location.href = '/no-such-page'");
    await waitFor(driver, "return document.querySelector('h1')?.innerText === '404'", 'the error page');
    assert.equal(await path(driver), '/no-such-page');
    await driver.executeScript("location.href = '/assistants'");
    await shown(driver, '[data-testid=assistants-page]');
  });

  it('keeps the language and the theme across a restart', async () => {
    let { driver } = app;
    await click(driver, 'a[href="/settings"]');
    await shown(driver, '[data-testid=settings-page]');
    await click(driver, '[data-testid=settings-tab-appearance]');
    await click(driver, 'button[data-mode=dark]');
    await click(driver, 'button[data-color-id=rose]');
    await click(driver, '[data-testid=settings-tab-general]');
    await choose(driver, '#language', 'de');
    await bodyHas(driver, 'Einstellungen');

    await app.close();
    app = await launchApp({ home, env });
    driver = app.driver;
    await waitForStarted(driver);
    const look = await driver.executeScript(
      `const root = document.documentElement;
       return { dark: root.classList.contains('dark'), theme: root.dataset.theme, color: root.dataset.color }`
    );
    assert.deepEqual(look, { dark: true, theme: 'dark', color: 'rose' });
    // Still signed in: the session waited in the keychain.
    await shown(driver, '[data-testid=assistants-page]');
    await bodyHas(driver, 'Einstellungen');

    await openUserMenuItem(driver, 'sign-out');
    await shown(driver, '[data-testid=sign-in-guard]');
    await openSignInFromGuard(driver);
    const file = await saveScreenshot(driver, 'sign-in-dialog-dark.png');
    assert.ok(existsSync(file) && statSync(file).size > 1000);
    await signIn(driver, { email: fresh.email, password: 'Wrong-password-1' });
    await bodyHas(driver, 'E-Mail oder Passwort ist falsch');
  });
});
