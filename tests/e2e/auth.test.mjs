// Signing in and out in the real window, with the core against the fake account service: the first
// start, registration, sign-in, the profile, sign-out, a refused password, and the language and
// theme kept across a restart of the application.

import assert from 'node:assert/strict';
import { existsSync, rmSync, statSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import {
  act,
  $,
  bodyHas,
  click,
  eventually,
  gone,
  path,
  shown,
  type,
  waitFor,
  waitForAttribute,
  waitForProperty,
  waitForScript,
  waitForText
} from './support/page.mjs';

const known = { email: 'grace@example.com', password: 'Compiler1952', name: 'Grace' };
const fresh = { email: 'ada@example.com', password: 'Engine1843', name: 'Ada' };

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
    await waitForAttribute(driver, 'html', 'data-theme', 'light');
  });

  it('shows the refusal of a wrong password in the interface language and keeps the dialog open', async () => {
    const { driver } = app;
    await signIn(driver, { email: known.email, password: 'Wrong-password-1' });
    // The backend's code for refused credentials reaches the account store, which shows its text.
    await bodyHas(driver, 'Invalid email or password');
    await waitForText(driver, '[data-testid=auth-error]', 'Invalid email or password');
    await waitForProperty(driver, '#login-email', 'value', known.email);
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
    await eventually(() => path(driver), '/assistants', 'the address /assistants');
    await waitForText(driver, '[data-testid=user-menu]', /^Ada\s+ada@example\.com$/);
    // The name given at registration is also the display name the settings show.
    await driver.executeScript("location.href = '/settings'");
    await waitForProperty(driver, '#displayName', 'value', fresh.name);
    await driver.executeScript("location.href = '/assistants'");
    await shown(driver, '[data-testid=assistants-page]');
  });

  it('saves a new display name from the profile dialog', async () => {
    const { driver } = app;
    await openUserMenuItem(driver, 'view-profile');
    await shown(driver, '#profile-name');
    await waitForProperty(driver, '#profile-email', 'value', fresh.email);
    await type(driver, '#profile-name', '  Ada Lovelace ');
    await click(driver, '[data-testid=profile-form] button[type=submit]');
    await bodyHas(driver, 'Profile updated successfully');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone(driver, '#profile-name');
    await waitForText(driver, '[data-testid=user-menu]', /^Ada Lovelace\s+ada@example\.com$/);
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
    await eventually(() => path(driver), '/assistants', 'the address /assistants');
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
    await eventually(() => path(driver), '/no-such-page', 'the address /no-such-page');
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
    // The page says which language it is in (screen readers, hyphenation, spelling).
    await waitForAttribute(driver, 'html', 'lang', 'de');

    await app.close();
    app = await launchApp({ home, env });
    driver = app.driver;
    await waitForAttribute(driver, 'html', 'lang', 'de');
    await waitForStarted(driver);
    await waitForScript(
      driver,
      `const root = document.documentElement;
       return { dark: root.classList.contains('dark'), theme: root.dataset.theme, color: root.dataset.color }`,
      { dark: true, theme: 'dark', color: 'rose' },
      'the dark rose look'
    );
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
