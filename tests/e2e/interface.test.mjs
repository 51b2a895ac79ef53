// The interface as a person meets it in the real window: forms that explain what they refuse,
// dialogs that open on their first field and stand still when an error appears, the Language card
// in the dark theme, the sidebar of a narrow window, and the not-found page inside the frame.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import {
  $,
  activeId,
  bodyHas,
  click,
  eventually,
  gone,
  hidden,
  path,
  shown,
  type,
  waitFor,
  waitForAttribute,
  waitForText
} from './support/page.mjs';

const known = { email: 'grace@example.com', password: 'Compiler1952', name: 'Grace' };

const dialogHeight = (driver) =>
  driver.executeScript("return document.querySelector('[role=dialog]').getBoundingClientRect().height");

describe('interface mends', () => {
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

  it('opens the sign-in dialog on its first field and explains a malformed e-mail address under it', async () => {
    const { driver } = app;
    await click(driver, '[data-testid=sign-in-guard] button');
    await shown(driver, '[data-testid=login-form]');
    await waitFor(driver, "return document.activeElement?.id === 'login-email'", 'the focus in the e-mail field');

    await type(driver, '#login-email', 'grace@');
    await type(driver, '#login-password', known.password);
    await (await $(driver, '#login-password')).sendKeys(Key.ENTER);
    await shown(driver, '#login-email-message');
    await waitForText(driver, '#login-email-message', 'Please enter a valid email address');
    await waitForAttribute(driver, '#login-email', 'aria-invalid', 'true');
    await eventually(() => activeId(driver), 'login-email', 'the focus back in the e-mail field');
    await shown(driver, '[data-testid=login-form]');
    await saveScreenshot(driver, 'sign-in-invalid-email.png');

    // Typing a valid address takes the message away.
    await type(driver, '#login-email', known.email);
    await gone(driver, '#login-email-message');
  });

  it('shows the password rule when a new password breaks it', async () => {
    const { driver } = app;
    await click(driver, '[data-testid=to-register]');
    await shown(driver, '[data-testid=register-form]');
    await type(driver, '#register-password', 'short');
    await (await $(driver, '#register-password')).sendKeys(Key.TAB);
    await waitFor(
      driver,
      "return document.querySelector('#register-password-message')?.getAttribute('role') === 'alert'",
      'the password rule as an alert'
    );
    await waitForText(
      driver,
      '#register-password-message',
      'Password must be at least 8 characters and include uppercase, lowercase, and a number'
    );
    await waitForAttribute(driver, '#register-password', 'aria-invalid', 'true');
    await saveScreenshot(driver, 'register-password-rule.png');
  });

  it('keeps the dialog still when the error line appears', async () => {
    const { driver } = app;
    await click(driver, '[data-testid=to-login]');
    await shown(driver, '[data-testid=login-form]');
    await type(driver, '#login-email', known.email);
    await type(driver, '#login-password', 'Wrong-password-1');
    const before = await dialogHeight(driver);
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await bodyHas(driver, 'Invalid email or password');
    await shown(driver, '[data-testid=auth-error]');
    assert.equal(await dialogHeight(driver), before);

    await type(driver, '#login-password', known.password);
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await gone(driver, '[data-testid=login-form]');
    await shown(driver, '[data-testid=assistants-page]');
  });

  it('draws the Language card with the theme like the other cards', async () => {
    const { driver } = app;
    await click(driver, 'a[href="/settings"]');
    await shown(driver, '[data-testid=settings-page]');
    await click(driver, '[data-testid=settings-tab-appearance]');
    await click(driver, 'button[data-mode=dark]');
    await waitFor(driver, "return document.documentElement.classList.contains('dark')", 'the dark theme');
    const lookOf = (css) =>
      driver.executeScript(
        `const card = document.querySelector(arguments[0]).closest('section') ?? document.querySelector(arguments[0]);
         const style = getComputedStyle(card);
         const title = getComputedStyle(card.querySelector('h2'));
         return { background: style.backgroundColor, border: style.borderTopColor, radius: style.borderTopLeftRadius,
                  text: style.color, titleSize: title.fontSize, titleColor: title.color };`,
        css
      );
    const theme = await lookOf('button[data-mode=dark]');
    await click(driver, '[data-testid=settings-tab-general]');
    await shown(driver, '[data-testid=language-card]');
    await eventually(() => lookOf('[data-testid=language-card]'), theme, 'the Language card drawn like the theme card');
    await saveScreenshot(driver, 'settings-dark.png');
  });

  it('collapses the sidebar behind a toggle in a narrow window', async () => {
    const { driver } = app;
    const window = driver.manage().window();
    const wide = await window.getRect();
    await window.setRect({ width: 700, height: wide.height });
    try {
      await waitFor(driver, 'return window.innerWidth < 768', 'the narrow window');
      await hidden(driver, '[data-testid=app-sidebar]');
      await shown(driver, '[data-testid=sidebar-toggle]');
      await waitForAttribute(driver, '[data-testid=sidebar-toggle]', 'aria-expanded', 'false');
      await saveScreenshot(driver, 'narrow-collapsed.png');

      await click(driver, '[data-testid=sidebar-toggle]');
      await shown(driver, '[data-testid=app-sidebar]');
      await waitForAttribute(driver, '[data-testid=sidebar-toggle]', 'aria-expanded', 'true');
      await saveScreenshot(driver, 'narrow-open.png');
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await hidden(driver, '[data-testid=app-sidebar]');

      // Following a link from the open sidebar closes it.
      await click(driver, '[data-testid=sidebar-toggle]');
      await click(driver, 'a[href="/assistants"]');
      await shown(driver, '[data-testid=assistants-page]');
      await hidden(driver, '[data-testid=app-sidebar]');
    } finally {
      await window.setRect({ width: wide.width, height: wide.height });
    }
    await waitFor(driver, 'return window.innerWidth >= 768', 'the wide window');
    await shown(driver, '[data-testid=app-sidebar]');
    await hidden(driver, '[data-testid=sidebar-toggle]');
  });

  it('shows an unknown path inside the frame with a link to the start', async () => {
    const { driver } = app;
    await driver.executeScript("location.href = '/no-such-page'");
    await waitFor(driver, "return document.querySelector('h1')?.innerText === '404'", 'the not-found page');
    await eventually(() => path(driver), '/no-such-page', 'the address /no-such-page');
    await shown(driver, '[data-testid=app-sidebar]');
    await saveScreenshot(driver, 'not-found.png');
    await click(driver, '[data-testid=error-home]');
    await shown(driver, '[data-testid=assistants-page]');
    await eventually(() => path(driver), '/assistants', 'the start page');
  });
});
