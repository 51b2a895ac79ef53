// The assistants library, the detail page and the editor in the real window, with the core against
// the fake backend: favourites first, card actions from the keyboard, export to a file and import
// back (conflicts, renaming, the summary), an invalid document, deleting, pages that follow the
// route to another assistant, unsaved edits, saving, and a subscribed assistant's locked prompt.
// The native open and save dialogs are answered through the automation mode's script queue.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import {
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

const user = { email: 'grace@example.com', password: 'Compiler1952', name: 'Grace' };
const LONG = 120_000;

const invoke = (driver, cmd, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', cmd, args ?? null);

/** The names on the library's cards, in their order. */
const cardNames = (driver) =>
  driver.executeScript(
    "return [...document.querySelectorAll('[data-testid=assistant-card-link]')].map((a) => a.innerText.trim())"
  );

const card = (name) => `[data-testid=assistant-card][data-name="${name}"]`;

/** Navigates inside the page, as a link of the sidebar does (no reload of the document). */
async function followLink(driver, href) {
  await driver.executeScript(
    `const a = document.createElement('a');
     a.href = arguments[0]; a.textContent = 'go'; a.dataset.testLink = '1';
     document.body.append(a); a.click(); a.remove();`,
    href
  );
}

async function openLibrary(driver) {
  await driver.executeScript("location.href = '/assistants'");
  await waitFor(driver, "return !!document.querySelector('[data-testid=assistant-grid]')", 'the library grid', LONG);
}

async function cardAction(driver, name, action) {
  const target = await $(driver, card(name));
  await driver.actions().move({ origin: target }).perform();
  await click(driver, `${card(name)} [data-action=${action}]`);
}

describe('assistants library, detail and editor', () => {
  let backend;
  let keyring;
  let home;
  let env;
  let app;
  let files;
  let answers;
  const ids = {};

  /** Queues the next dialog answers (a path, or null to cancel). */
  const answer = (...values) => writeFileSync(answers, values.map((v) => JSON.stringify(v)).join('\n') + '\n', { flag: 'a' });
  const dialogRequests = () =>
    existsSync(`${answers}.requests`)
      ? readFileSync(`${answers}.requests`, 'utf8').trim().split('\n').map((line) => JSON.parse(line))
      : [];

  before(async () => {
    backend = await startFakeBackend({ accounts: [user] });
    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    files = mkdtempSync(join(tmpdir(), 'lanternix-files-'));
    answers = join(files, 'dialog-answers.jsonl');
    env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl, LANTERNIX_AUTOMATION_DIALOG_ANSWERS: answers };
    app = await launchApp({ home, env });
    const { driver } = app;
    await waitForStarted(driver);
    await click(driver, '[data-testid=sign-in-guard] button');
    await type(driver, '#login-email', user.email);
    await type(driver, '#login-password', user.password);
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await shown(driver, '[data-testid=assistants-page]');

    for (const [key, args] of [
      ['cafe', { name: 'Café Bot #1', description: 'Answers about coffee', model: 'gpt-4o', temperature: 0, systemPrompt: 'You serve coffee.' }],
      ['alpha', { name: 'Alpha', systemPrompt: 'First.' }],
      ['zulu', { name: 'Zulu', description: 'Last by name' }]
    ]) {
      ids[key] = (await invoke(driver, 'create_assistant', args)).id;
    }
    ids.writer = (await invoke(driver, 'marketplace_subscribe', { assistantId: 'mkt_writer' })).localAssistantId;
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
    if (files) rmSync(files, { recursive: true, force: true, maxRetries: 10 });
  });

  it('orders favourites first, takes card actions from the keyboard, exports, imports back and deletes', async () => {
    const { driver } = app;
    await openLibrary(driver);
    await eventually(() => cardNames(driver), ['Alpha', 'Café Bot #1', 'Writing Coach', 'Zulu'], 'the cards in order');
    await waitForAttribute(driver, `${card('Writing Coach')} [data-testid=install-badge]`, 'aria-label', 'Subscribed');

    // The keyboard reaches the actions: the card's link, then its first action, which shows itself.
    await driver.executeScript(`document.querySelector('${card('Zulu')} [data-testid=assistant-card-link]').focus()`);
    await driver.actions().sendKeys(Key.TAB).perform();
    await waitForScript(driver, 'return document.activeElement?.dataset.action ?? null', 'favorite', 'the focus on the first action');
    await waitFor(
      driver,
      `return getComputedStyle(document.querySelector('${card('Zulu')} [data-testid=assistant-card-actions]')).opacity === '1'`,
      'the actions to show on focus'
    );
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(driver, "return document.querySelector('[data-testid=assistant-card-link]').innerText.trim() === 'Zulu'", 'Zulu first');
    await eventually(() => cardNames(driver), ['Zulu', 'Alpha', 'Café Bot #1', 'Writing Coach'], 'the favourite first');
    await saveScreenshot(driver, 'assistants-library-light.png');

    // Publishing starts from the card: the dialog opens on the assistant, and Escape closes it.
    await cardAction(driver, 'Alpha', 'publish');
    await shown(driver, '[data-testid=publish-dialog]');
    await waitForProperty(driver, '[data-testid=publish-name]', 'value', 'Alpha');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone(driver, '[data-testid=publish-dialog]');

    // Export: the save dialog offers the file name, the file holds the core's document.
    const exported = join(files, 'caf--bot--1.lanternix.yaml');
    answer(exported);
    await cardAction(driver, 'Café Bot #1', 'export');
    await driver.wait(() => existsSync(exported) && statSync(exported).size > 0, LONG, 'the export file was not written');
    const [saveRequest] = dialogRequests();
    assert.equal(saveRequest.kind, 'save');
    assert.equal(saveRequest.options.defaultPath, 'caf--bot--1.lanternix.yaml');
    assert.deepEqual(saveRequest.options.filters, [{ name: 'Lanternix', extensions: ['lanternix.yaml', 'yaml'] }]);
    const yaml = readFileSync(exported, 'utf8');
    const fromCore = await invoke(driver, 'export_assistant', { assistantId: ids.cafe });
    assert.equal(yaml.replace(/^export_date:.*$/m, ''), fromCore.replace(/^export_date:.*$/m, ''));
    assert.match(yaml, /name: 'Café Bot #1'/);

    // Import of the same file: the name exists; renaming imports it under a new name.
    answer(exported);
    await click(driver, '[data-testid=import-button]');
    await click(driver, '[data-testid=import-choose]');
    await waitFor(driver, "return document.querySelector('[data-testid=import-body]')?.dataset.step === 'conflicts'", 'the conflicts', LONG);
    await waitForText(driver, '[data-testid=import-conflicts]', /Café Bot #1/);
    await click(driver, 'input[name=import-resolution][value=rename]');
    await click(driver, '[data-testid=import-confirm]');
    await shown(driver, '[data-testid=import-summary]');
    await waitForText(
      driver,
      '[data-testid=import-summary]',
      (text) => /Import completed successfully/.test(text) && /Assistants imported: 1/.test(text)
    );
    await waitForText(driver, '[data-testid=import-renamed]', 'Café Bot #1 → Café Bot #1 (1)');
    await waitFor(driver, "return [...document.querySelectorAll('[data-testid=assistant-card-link]')].some((a) => a.innerText.trim() === 'Café Bot #1 (1)')", 'the imported card', LONG);
    await click(driver, '[data-testid=import-close]');
    await gone(driver, '[data-testid=import-dialog]');

    // An invalid document (an export of one assistant without it): the core's error in the user's
    // words, with the core's text under the details; no Retry (the same file fails alike), another
    // file offered instead.
    const invalid = join(files, 'broken.lanternix.yaml');
    writeFileSync(invalid, "lanternix_version: '1.0'\nexport_date: 2025-03-01T09:15:30Z\nexport_type: assistant\n");
    const expected = await invoke(driver, 'validate_import', { content: readFileSync(invalid, 'utf8') });
    assert.equal(expected.isValid, false);
    assert.deepEqual(expected.errors, ["Export type is 'assistant' but no assistant found"]);
    answer(invalid);
    await click(driver, '[data-testid=import-button]');
    await click(driver, '[data-testid=import-choose]');
    await shown(driver, '[data-testid=import-error]');
    await waitForText(driver, '[data-testid=import-error] [data-testid=import-issue-reason]', 'The file should hold one assistant, but holds none');
    assert.deepEqual(
      await driver.executeScript("return [...document.querySelectorAll('[data-testid=import-error] pre')].map((p) => p.textContent)"),
      expected.errors
    );
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=import-retry]').length"), 0);
    answer(null);
    await click(driver, '[data-testid=import-choose-another]');
    await shown(driver, '[data-testid=import-choose]');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone(driver, '[data-testid=import-dialog]');

    // Delete, after the confirmation.
    await cardAction(driver, 'Café Bot #1 (1)', 'delete');
    await shown(driver, '[data-testid=delete-dialog]');
    await waitForText(driver, '[data-testid=delete-dialog]', /Are you sure you want to delete "Café Bot #1 \(1\)"\? This cannot be undone\./);
    await click(driver, '[data-testid=delete-dialog-confirm]');
    await gone(driver, '[data-testid=delete-dialog]');
    await waitFor(driver, "return ![...document.querySelectorAll('[data-testid=assistant-card-link]')].some((a) => a.innerText.trim() === 'Café Bot #1 (1)')", 'the card to go');
    const left = (await invoke(driver, 'list_assistants')).map((a) => a.name).sort();
    assert.deepEqual(left, ['Alpha', 'Café Bot #1', 'Writing Coach', 'Zulu']);
  });

  it('follows the route to another assistant on the detail and editor pages, and asks before dropping edits', async () => {
    const { driver } = app;
    await driver.executeScript(`location.href = '/assistants/${ids.cafe}'`);
    await waitFor(driver, "return document.querySelector('[data-testid=detail-name]')?.innerText === 'Café Bot #1'", 'the detail', LONG);
    await waitForText(driver, '[data-testid=detail-conversations-heading]', /Conversations \(0\)/);
    await driver.executeScript('window.__stillHere = true');
    await followLink(driver, `/assistants/${ids.alpha}`);
    await waitFor(driver, "return document.querySelector('[data-testid=detail-name]')?.innerText === 'Alpha'", 'the other assistant');
    assert.equal(await driver.executeScript('return window.__stillHere === true'), true, 'no reload of the document');

    await click(driver, '[data-testid=detail-edit]');
    await waitFor(driver, "return document.querySelector('#assistant-name')?.value === 'Alpha'", 'the editor');
    await followLink(driver, `/assistants/${ids.zulu}/edit`);
    await waitFor(driver, "return document.querySelector('#assistant-name')?.value === 'Zulu'", 'the other editor');
    await waitForProperty(driver, '#assistant-description', 'value', 'Last by name');

    // Unsaved edits: leaving asks; "Keep editing" stays with the edit, "Leave" goes.
    await type(driver, '#assistant-description', 'An edit not saved');
    await followLink(driver, '/assistants');
    await shown(driver, '[data-testid=leave-dialog]');
    await click(driver, '[data-testid=leave-dialog-cancel]');
    await gone(driver, '[data-testid=leave-dialog]');
    assert.equal(await path(driver), `/assistants/${ids.zulu}/edit`);
    assert.equal(await driver.executeScript("return document.querySelector('#assistant-description').value"), 'An edit not saved');
    await followLink(driver, '/assistants');
    await click(driver, '[data-testid=leave-dialog-confirm]');
    await waitFor(driver, "return location.pathname === '/assistants'", 'the library');
  });

  it("saves, requires a name, shows the core's refusal, and locks a subscribed prompt until it is detached", async () => {
    const { driver } = app;
    await driver.executeScript(`location.href = '/assistants/${ids.alpha}/edit'`);
    await waitFor(driver, "return document.querySelector('#assistant-name')?.value === 'Alpha'", 'the editor', LONG);

    await type(driver, '#assistant-name', '   ');
    await click(driver, '[data-testid=editor-save]');
    await waitFor(driver, "return document.querySelector('#assistant-name-error')?.innerText === 'Name is required'", 'the name rule');
    await waitForAttribute(driver, '#assistant-name', 'aria-invalid', 'true');

    await type(driver, '#assistant-name', 'Zulu');
    await click(driver, '[data-testid=editor-save]');
    await waitFor(driver, "return (document.querySelector('#assistant-name-error')?.innerText ?? '').includes('already exists')", "the core's reason");

    await type(driver, '#assistant-name', 'Alpha Prime');
    await click(driver, '[data-testid=editor-save]');
    await waitFor(driver, "return document.querySelector('[data-testid=editor-heading]')?.innerText === 'Alpha Prime'", 'the saved name');
    assert.equal((await invoke(driver, 'get_assistant', { id: ids.alpha })).name, 'Alpha Prime');
    await waitForProperty(driver, '[data-testid=editor-save]', 'disabled', true);

    // A subscribed assistant: the author's prompt cannot be typed into, until it is detached.
    await driver.executeScript(`location.href = '/assistants/${ids.writer}/edit'`);
    await waitFor(driver, "return document.querySelector('#assistant-name')?.value === 'Writing Coach'", 'the subscribed editor', LONG);
    await waitForProperty(driver, '#assistant-prompt', 'disabled', true);
    await bodyHas(driver, 'System prompt is managed by the author. Detach to edit freely.');
    await waitFor(driver, "return !!document.querySelector('[data-testid=editor-uninstall]')", 'the uninstall action');
    await saveScreenshot(driver, 'assistant-editor-subscribed-light.png');
    await click(driver, '[data-testid=editor-detach]');
    await click(driver, '[data-testid=detach-dialog-confirm]');
    await gone(driver, '[data-testid=detach-dialog]');
    await waitFor(driver, "return document.querySelector('#assistant-prompt')?.disabled === false", 'the prompt to unlock', LONG);
    await bodyHas(driver, 'Overrides any system prompt from the linked prompt');
    await gone(driver, '[data-testid=editor-detach]');
    assert.notEqual((await invoke(driver, 'get_assistant', { id: ids.writer })).installType, 'SUBSCRIBE');
  });

  it('draws the library in the dark theme', async () => {
    const { driver } = app;
    await click(driver, 'a[href="/settings"]');
    await click(driver, '[data-testid=settings-tab-appearance]');
    await click(driver, 'button[data-mode=dark]');
    await waitFor(driver, "return document.documentElement.classList.contains('dark')", 'the dark theme');
    await openLibrary(driver);
    const file = await saveScreenshot(driver, 'assistants-library-dark.png');
    assert.ok(statSync(file).size > 1000);
  });
});
