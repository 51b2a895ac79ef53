// The assistants library, its editor, the import dialog, the sidebar and the avatar pictures in the
// real window, with the core against the fake backend: a mixed import whose refused items are named
// before and after importing (in English and in Polish), a file whose one value does not read and
// one that is not YAML, the editor's publishing and update
// buttons, the wizard panel on a narrow window, resuming a conversation from a card, the collapsed
// sidebar and the sheet of a narrow window, the pictures the pages name, and the limits of an
// assistant's texts. Each changed screen is kept light and dark.

import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import { $, bodyHas, click, gone, hidden, path, shown, textOf, type, waitFor, waitForScript, waitForText } from './support/page.mjs';

const user = { email: 'lin@example.com', password: 'Lanterns2026', name: 'Lin' };
const LONG = 60_000;

const invoke = (driver, cmd, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', cmd, args ?? null);
/** The core's refusal of a command, as the page receives it (null when it succeeds). */
const refusal = (driver, cmd, args) =>
  driver.executeScript(
    'return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1]).then(() => null, (error) => error)',
    cmd,
    args
  );

/**
 * Opens a page by its address (a fresh start of the interface) and waits for `ready` in the new
 * document: the old one is marked first, since it may show the same address and element until the
 * navigation replaces it.
 */
async function load(driver, href, ready) {
  await driver.executeScript('window.__leaving = true; location.href = arguments[0]', href);
  await waitFor(
    driver,
    'return !window.__leaving && location.pathname === arguments[0] && !!document.querySelector(arguments[1])',
    ready,
    LONG,
    href,
    ready
  );
}

/** The same screen in the light and the dark theme, as the theme store sets them. */
async function shots(driver, name) {
  for (const dark of [false, true]) {
    await driver.executeScript(
      `const root = document.documentElement; root.classList.toggle('dark', arguments[0]);
       root.setAttribute('data-theme', arguments[0] ? 'dark' : 'light');`,
      dark
    );
    await waitFor(driver, "return document.documentElement.classList.contains('dark') === arguments[0]", 'the theme', 10_000, dark);
    // What the page changed last is painted before the picture is taken.
    await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    await saveScreenshot(driver, `${name}-${dark ? 'dark' : 'light'}.png`);
  }
  await driver.executeScript("document.documentElement.classList.remove('dark'); document.documentElement.setAttribute('data-theme', 'light')");
}

/** Runs `body` in a window 700 pixels wide, and gives the window its width back afterwards. */
async function narrow(driver, body) {
  const window = driver.manage().window();
  const wide = await window.getRect();
  await window.setRect({ width: 700, height: wide.height });
  try {
    await waitFor(driver, 'return window.innerWidth < 768', 'the narrow window');
    await body();
  } finally {
    await window.setRect({ width: wide.width, height: wide.height });
    await waitFor(driver, 'return window.innerWidth >= 768', 'the wide window');
  }
}

const inSidebar = "return document.getElementById('app-sidebar').contains(document.activeElement)";

describe('library, editor, import and sidebar mends', () => {
  let backend;
  let keyring;
  let home;
  let env;
  let app;
  let files;
  let answers;
  const ids = {};

  const fake = async (route, body) => {
    const response = await fetch(`${backend.baseUrl}${route}`, { method: 'POST', body: JSON.stringify(body) });
    assert.equal(response.status, 200, `${route} answered ${response.status}`);
  };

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

    ids.mentor = (await invoke(driver, 'create_assistant', { name: 'Mentor', description: 'Guides careers', systemPrompt: 'You mentor.' })).id;
    ids.blank = (await invoke(driver, 'create_assistant', { name: 'Blank' })).id;
    await fake('/fake/marketplace/listings', { id: 'mkt_mends', name: 'Tide Reader', authorId: 'usr_builder_3', systemPrompt: 'Read the tides.' });
    ids.tides = (await invoke(driver, 'marketplace_subscribe', { assistantId: 'mkt_mends' })).localAssistantId;
    await fake('/fake/marketplace/versions', { listingId: 'mkt_mends', systemPrompt: 'Read the tides and the moon.' });
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
    if (files) rmSync(files, { recursive: true, force: true, maxRetries: 10 });
  });

  it('lists the items the core will refuse before importing a mixed file, imports the rest, and says why, in English and Polish', async () => {
    const { driver } = app;
    const longName = 'n'.repeat(101);
    /** A file of good items (the assistant, its prompt and a flow of it) and items the core refuses. */
    const mixed = (assistant, prompt, flow) =>
      [
        "lanternix_version: '1.0'",
        'export_date: 2025-01-01T00:00:00Z',
        'export_type: library',
        'assistants:',
        `- name: ${assistant}`,
        `  prompt_name: ${prompt}`,
        '- name: Bread Buddy',
        `  description: ${'d'.repeat(600)}`,
        `- name: ${longName}`,
        'prompts:',
        `- name: ${prompt}`,
        '  versions:',
        '  - {version_number: 1, content: Bake with care.}',
        '- name: Proof',
        '  versions:',
        '  - {version_number: 1, content: Let it rise.}',
        '  - {version_number: 1, content: Let it rise longer.}',
        'flows:',
        `- name: ${flow}`,
        '  steps:',
        `  - {order: 0, prompt_name: ${prompt}}`,
        '- name: Rise',
        '  steps:',
        '  - {order: 0, prompt_name: Proof}',
        ''
      ].join('\n');
    const refusedNames = ['Proof', 'Rise', 'Bread Buddy', longName];
    const rounds = [
      {
        language: 'en',
        names: ['Loaf Tutor', 'Crust', 'Knead'],
        heading: 'These items will not be imported:',
        reasons: [
          'Version 1 appears more than once',
          'It uses the prompt "Proof", which is not imported',
          'The description is longer than 500 characters',
          'The name is longer than 100 characters'
        ],
        outcome: 'Import finished, but some items were not imported',
        counts: ['Assistants imported: 1', 'Prompts imported: 1', 'Flows imported: 1']
      },
      {
        language: 'pl',
        names: ['Mistrz Chleba', 'Skórka', 'Wyrabianie'],
        heading: 'Tych elementów nie da się zaimportować:',
        reasons: [
          'Wersja 1 występuje więcej niż raz',
          'Korzysta z promptu „Proof”, który nie jest importowany',
          'Opis ma więcej niż 500 znaków',
          'Nazwa ma więcej niż 100 znaków'
        ],
        outcome: 'Import zakończony, ale niektórych elementów nie zaimportowano',
        counts: ['Zaimportowani asystenci: 1', 'Zaimportowane prompty: 1', 'Zaimportowane przepływy: 1']
      }
    ];
    const step = "return document.querySelector('[data-testid=import-body]')?.dataset.step ?? null";
    /** Each listed item of a list: its name, the reason shown, and the core's text under the details. */
    const listed = (testid) =>
      driver.executeScript(
        `return [...document.querySelectorAll('[data-testid=' + arguments[0] + '] > li')].map((li) => [
           li.dataset.name,
           li.querySelector('[data-testid=import-issue-reason]').textContent,
           li.querySelector('pre')?.textContent ?? null
         ])`,
        testid
      );
    const noSidewaysGrowth = () =>
      driver.executeScript("const d = document.querySelector('[data-testid=import-dialog]'); return d.scrollWidth <= d.clientWidth");

    // The library as it was: what the test imports leaves it again at the end.
    const kinds = [
      ['list_assistants', 'delete_assistant'],
      ['list_flows', 'delete_flow'],
      ['list_prompts', 'delete_prompt']
    ];
    const before = await Promise.all(kinds.map(async ([list]) => (await invoke(driver, list)).map((item) => item.id)));

    try {
      for (const round of rounds) {
        const [assistant, prompt, flow] = round.names;
        const content = mixed(assistant, prompt, flow);
        const file = join(files, `mixed-${round.language}.lanternix.yaml`);
        writeFileSync(file, content);
        writeFileSync(answers, `${JSON.stringify(file)}\n`, { flag: 'a' });

        // The core: the file is importable, and each refused item is a warning with its reason.
        const validation = await invoke(driver, 'validate_import', { content });
        assert.equal(validation.isValid, true, JSON.stringify(validation));
        const marker = ' cannot be imported: ';
        const coreReasons = validation.warnings.map((w) => w.slice(w.indexOf(marker) + marker.length));
        assert.equal(validation.warnings.length, 4, validation.warnings.join('\n'));

        await driver.executeScript("localStorage.setItem('ai-chat-locale', arguments[0])", round.language);
        await load(driver, '/assistants', '[data-testid=assistant-grid]');
        await click(driver, '[data-testid=import-button]');
        await click(driver, '[data-testid=import-choose]');

        // Before importing: the refused items with their reasons; nothing is imported yet.
        await waitForScript(driver, step, 'review', 'the review of the file');
        await waitForText(driver, '[data-testid=import-refusals-box]', (text) => text?.includes(round.heading));
        assert.deepEqual(await listed('import-refusals'), refusedNames.map((name, i) => [name, round.reasons[i], coreReasons[i]]));
        assert.equal((await invoke(driver, 'list_assistants')).some((a) => a.name === assistant), false);
        assert.equal(await noSidewaysGrowth(), true);
        await shots(driver, `import-mixed-review-${round.language}`);

        // "Import" brings in the rest, and the summary names each refused item and why.
        await click(driver, '[data-testid=import-confirm]');
        await waitForScript(driver, step, 'done', 'the summary');
        const summary = await waitForText(driver, '[data-testid=import-summary]', (text) => round.counts.every((c) => text?.includes(c)));
        assert.match(summary, new RegExp(round.outcome));
        assert.equal(await driver.executeScript("return document.querySelector('[data-testid=import-summary]').dataset.outcome"), 'partial');
        const refused = await listed('import-item-errors');
        assert.deepEqual(refused.map(([name, reason]) => [name, reason]), refusedNames.map((name, i) => [name, round.reasons[i]]));
        assert.deepEqual(refused.map(([, , core]) => core), coreReasons);
        // The core's own text of the first item, opened under its details.
        await click(driver, '[data-testid=import-item-errors] > li summary');
        assert.equal(await noSidewaysGrowth(), true);
        await shots(driver, `import-mixed-done-${round.language}`);

        const names = (await invoke(driver, 'list_assistants')).map((a) => a.name);
        assert.ok(names.includes(assistant), names.join(', '));
        assert.ok(!names.includes('Bread Buddy') && !names.includes(longName), names.join(', '));
        const prompts = (await invoke(driver, 'list_prompts')).map((p) => p.name);
        assert.ok(prompts.includes(prompt) && !prompts.includes('Proof'), prompts.join(', '));
        await click(driver, '[data-testid=import-close]');
        await gone(driver, '[data-testid=import-dialog]');
      }
    } finally {
      for (const [index, [list, remove]] of kinds.entries()) {
        for (const item of await invoke(driver, list)) {
          if (!before[index].includes(item.id)) await invoke(driver, remove, { id: item.id });
        }
      }
      await driver.executeScript("localStorage.setItem('ai-chat-locale', 'en')");
      await load(driver, '/assistants', '[data-testid=assistant-grid]');
    }
  });

  it('refuses only the item of a value that does not read, and says where a file is not YAML, in English and Polish', async () => {
    const { driver } = app;
    const head = ["lanternix_version: '1.0'", 'export_date: 2025-01-01T00:00:00Z', 'export_type: library'];
    const mixed = [...head, 'assistants:', '- name: Crumb Coach', '  temperature: 0.4', '- name: Warm Oven', '  temperature: warm', '- name: Tiny', '  max_tokens: -5', ''].join('\n');
    const broken = [...head, 'assistants:', '- name: Crumb Coach', '  description: [unclosed', ''].join('\n');
    const step = "return document.querySelector('[data-testid=import-body]')?.dataset.step ?? null";
    const reasons = () =>
      driver.executeScript(
        `return [...document.querySelectorAll('[data-testid=import-refusals] > li, [data-testid=import-item-errors] > li')].map((li) => [
           li.dataset.name, li.querySelector('[data-testid=import-issue-reason]').textContent])`
      );
    /** Opens the import dialog on `content` through the open dialog's answer file. */
    const choose = async (name, content) => {
      const file = join(files, name);
      writeFileSync(file, content);
      writeFileSync(answers, `${JSON.stringify(file)}\n`, { flag: 'a' });
      await click(driver, '[data-testid=import-button]');
      await click(driver, '[data-testid=import-choose]');
    };
    try {
      await load(driver, '/assistants', '[data-testid=assistant-grid]');
      await choose('mixed-values.lanternix.yaml', mixed);
      await waitForScript(driver, step, 'review', 'the review of the file');
      assert.deepEqual(await reasons(), [
        ['Warm Oven', 'The value of "temperature" at line 8, column 16 is not a number from 0 to 2'],
        ['Tiny', 'The value of "max_tokens" at line 10, column 15 is not a whole number from 256 to 16384']
      ]);
      await click(driver, '[data-testid=import-confirm]');
      await waitForScript(driver, step, 'done', 'the summary');
      await waitForText(driver, '[data-testid=import-summary]', (text) => text?.includes('Assistants imported: 1'));
      const names = (await invoke(driver, 'list_assistants')).map((a) => a.name);
      assert.ok(names.includes('Crumb Coach') && !names.includes('Warm Oven') && !names.includes('Tiny'), names.join(', '));
      await click(driver, '[data-testid=import-close]');
      await gone(driver, '[data-testid=import-dialog]');

      for (const [language, shown] of [
        ['en', 'The file is not valid YAML: there is an error at line 7, column 1'],
        ['pl', 'Plik nie jest poprawnym YAML-em: błąd w wierszu 7, kolumnie 1']
      ]) {
        await driver.executeScript("localStorage.setItem('ai-chat-locale', arguments[0])", language);
        await load(driver, '/assistants', '[data-testid=assistant-grid]');
        await choose(`broken-${language}.lanternix.yaml`, broken);
        await waitForScript(driver, step, 'error', 'the error state');
        assert.equal(await textOf(driver, '[data-testid=import-error]'), shown);
        await shots(driver, `import-not-yaml-${language}`);
        await click(driver, '[data-testid=import-close]');
        await gone(driver, '[data-testid=import-dialog]');
      }
    } finally {
      for (const a of await invoke(driver, 'list_assistants')) {
        if (a.name === 'Crumb Coach') await invoke(driver, 'delete_assistant', { id: a.id });
      }
      await driver.executeScript("localStorage.setItem('ai-chat-locale', 'en')");
      await load(driver, '/assistants', '[data-testid=assistant-grid]');
    }
  });

  it("offers publishing in a local assistant's editor and the update in a subscribed one's", async () => {
    const { driver } = app;
    await load(driver, `/assistants/${ids.blank}/edit`, '#assistant-name');
    await waitFor(driver, "return document.querySelector('#assistant-name').value === 'Blank'", 'the editor');
    assert.equal(await (await $(driver, '[data-testid=editor-publish]')).getAttribute('disabled'), 'true');

    await load(driver, `/assistants/${ids.mentor}/edit`, '#assistant-name');
    await waitFor(driver, "return document.querySelector('[data-testid=editor-publish]')?.disabled === false", 'publishing to be offered', LONG);
    await shots(driver, 'editor-local');
    await click(driver, '[data-testid=editor-publish]');
    await shown(driver, '[data-testid=publish-dialog]');
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=publish-name]').value"), 'Mentor');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await gone(driver, '[data-testid=publish-dialog]');

    await load(driver, `/assistants/${ids.tides}/edit`, '#assistant-name');
    await shown(driver, '[data-testid=editor-update]');
    assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=editor-publish]')"), false);
    await driver.executeScript("document.querySelector('[data-testid=editor-update]').scrollIntoView({ block: 'center' })");
    await shots(driver, 'editor-update-available');
    await click(driver, '[data-testid=editor-update]');
    await shown(driver, '[data-testid=update-dialog]');
    await waitFor(driver, "return document.querySelector('[data-testid=update-accept]')?.disabled === false", 'the newer version', LONG);
    await click(driver, '[data-testid=update-accept]');
    await bodyHas(driver, 'Updated successfully');
    await gone(driver, '[data-testid=update-dialog]');
    // The editor shows the updated assistant, and no longer offers the update.
    await waitFor(driver, "return document.querySelector('#assistant-prompt').value === 'Read the tides and the moon.'", 'the new prompt', LONG);
    await gone(driver, '[data-testid=editor-update]');
    assert.equal((await invoke(driver, 'get_assistant', { id: ids.tides })).marketplaceVersionNumber, 2);
  });

  it('opens the wizard panel from the header on a narrow window', async () => {
    const { driver } = app;
    await narrow(driver, async () => {
      await load(driver, `/assistants/${ids.mentor}/edit`, '#assistant-name');
      await shown(driver, '[data-testid=editor-wizard-toggle]');
      await hidden(driver, '[data-testid=wizard-panel]');
      await click(driver, '[data-testid=editor-wizard-toggle]');
      await shown(driver, '[data-testid=wizard-panel]');
      assert.equal(await (await $(driver, '[data-testid=editor-wizard-toggle]')).getAttribute('aria-expanded'), 'true');
      const width = await driver.executeScript("return document.querySelector('[data-testid=wizard-panel]').getBoundingClientRect().width");
      assert.ok(width >= 320, `the panel is ${width} px wide`);
      await shots(driver, 'editor-narrow-wizard');
      await click(driver, '[data-testid=editor-wizard-toggle]');
      await hidden(driver, '[data-testid=wizard-panel]');
    });
    // Wide again: the panel stands beside the form without the toggle.
    await shown(driver, '[data-testid=wizard-panel]');
    await hidden(driver, '[data-testid=editor-wizard-toggle]');
  });

  it("offers on a card to resume the assistant's latest conversation", async () => {
    const { driver } = app;
    const conversation = await invoke(driver, 'create_new_conversation', { assistantId: ids.mentor });
    const resume = '[data-testid=assistant-card][data-name="Mentor"] a[aria-label="Resume conversation"]';
    await load(driver, '/assistants', '[data-testid=assistant-grid]');
    await shown(driver, resume);
    assert.equal(await driver.executeScript(`return document.querySelectorAll('a[aria-label="Resume conversation"]').length`), 1);
    assert.match(await textOf(driver, resume), /New Conversation/);
    await shots(driver, 'library-resume');
    await click(driver, resume);
    await waitFor(driver, 'return location.pathname === arguments[0]', 'the conversation', LONG, `/conversations/${conversation}`);
    assert.equal(await path(driver), `/conversations/${conversation}`);
  });

  it('keeps Recent, the assistants and the quick chats in the collapsed sidebar, and makes the narrow sheet a dialog', async () => {
    const { driver } = app;
    await invoke(driver, 'create_new_conversation', {});
    await load(driver, '/assistants', '[data-testid=assistant-grid]');
    await click(driver, '[data-testid=sidebar-collapse]');
    await shown(driver, '[data-testid=sidebar-icons-assistants]');
    const tooltips = (testid) =>
      driver.executeScript(
        `return [...document.querySelectorAll('[data-testid=${testid}] a')].map((a) => [a.title, a.getAttribute('aria-label')])`
      );
    // The newest five conversations (an empty one is dropped when its page is left: ask the core).
    const recent = (await invoke(driver, 'list_conversations'))
      .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : -1))
      .slice(0, 5)
      .map((c) => [c.title || 'New Conversation', c.title || 'New Conversation']);
    assert.ok(recent.length > 0);
    await waitFor(
      driver,
      "return document.querySelectorAll('[data-testid=sidebar-icons-recent] a').length === arguments[0]",
      'the recent conversations',
      LONG,
      recent.length
    );
    assert.deepEqual(await tooltips('sidebar-icons-recent'), recent);
    await waitFor(driver, "return document.querySelectorAll('[data-testid=sidebar-icons-assistants] a').length === 4", 'the assistants', LONG);
    assert.deepEqual(await tooltips('sidebar-icons-assistants'), [
      ['Blank', 'Blank'],
      ['Mentor', 'Mentor'],
      ['Tide Reader', 'Tide Reader'],
      ['Quick Chats', 'Quick Chats']
    ]);
    // The width changes in a short transition.
    await waitFor(driver, "return document.getElementById('app-sidebar').getBoundingClientRect().width <= 56", 'the narrow rail');
    await shots(driver, 'sidebar-collapsed');
    await click(driver, '[data-testid=sidebar-icons-quick-chats]');
    await shown(driver, '[data-testid=quick-chats-page]');
    await click(driver, '[data-testid=sidebar-collapse]');
    await shown(driver, '[data-testid=sidebar-search]');

    await narrow(driver, async () => {
      await hidden(driver, '[data-testid=app-sidebar]');
      await click(driver, '[data-testid=sidebar-toggle]');
      await shown(driver, '[data-testid=app-sidebar]');
      const sheet = await driver.executeScript(
        `const aside = document.getElementById('app-sidebar');
         return { role: aside.getAttribute('role'), modal: aside.getAttribute('aria-modal'),
                  title: document.getElementById(aside.getAttribute('aria-labelledby'))?.textContent,
                  description: document.getElementById(aside.getAttribute('aria-describedby'))?.textContent }`
      );
      assert.deepEqual(sheet, { role: 'dialog', modal: 'true', title: 'Sidebar', description: 'Displays the mobile sidebar.' });
      await waitFor(driver, inSidebar, 'the focus in the sheet');
      // Tab goes round the sheet's entries: from the last to the first, and back with Shift+Tab.
      const entries = `const aside = document.getElementById('app-sidebar');
         const all = [...aside.querySelectorAll('a[href], button:not([disabled]), input:not([disabled])')]
           .filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);`;
      await driver.executeScript(`${entries} all.at(-1).focus();`);
      await driver.actions().sendKeys(Key.TAB).perform();
      await waitFor(driver, `${entries} return document.activeElement === all[0];`, 'Tab to come round to the first entry');
      await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
      await waitFor(driver, `${entries} return document.activeElement === all.at(-1);`, 'Shift+Tab to come round to the last entry');
      assert.equal(await driver.executeScript("return document.querySelector('main').closest('[inert]') !== null"), true);
      await shots(driver, 'sidebar-sheet');
      await driver.actions().sendKeys(Key.ESCAPE).perform();
      await hidden(driver, '[data-testid=app-sidebar]');
      await waitFor(driver, "return document.activeElement?.id === 'sidebar-toggle'", 'the focus back on the toggle');
    });
  });

  it('ships the avatar pictures the pages name, and the library shows them', async () => {
    const { driver } = app;
    const sizes = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.all(arguments[0].map((src) => new Promise((ok) => {
         const img = new Image();
         img.onload = () => ok([src, img.naturalWidth, img.naturalHeight]);
         img.onerror = () => ok([src, 0, 0]);
         img.src = src;
       }))).then(done);`,
      ['/icons/Lanternix-Avatar-64.png', '/icons/Pipkin-Avatar-64.png', '/icons/User-Avatar-64.png']
    );
    assert.deepEqual(sizes, [
      ['/icons/Lanternix-Avatar-64.png', 64, 64],
      ['/icons/Pipkin-Avatar-64.png', 64, 64],
      ['/icons/User-Avatar-64.png', 64, 64]
    ]);
    await load(driver, '/assistants', '[data-testid=assistant-grid]');
    await waitFor(
      driver,
      `const pictures = [...document.querySelectorAll('[data-testid=assistant-card] img')];
       return pictures.length === document.querySelectorAll('[data-testid=assistant-card]').length &&
              pictures.every((img) => img.complete && img.naturalWidth === 64)`,
      'the pictures on the cards',
      LONG
    );
  });

  it("holds an assistant's texts to the core's limits and shows its reason when it refuses", async () => {
    const { driver } = app;
    await load(driver, '/assistants/new', '[data-testid=creation-page]');
    await click(driver, '[data-testid=mode-advanced]');
    await type(driver, '#assistant-name', 'a'.repeat(150));
    await waitFor(driver, "return document.querySelector('#assistant-name').value.length === 100", 'the name cut at the limit');
    assert.equal(await textOf(driver, '[data-testid=field-limit]'), '100/100 bytes');

    // Accented letters count twice with the core: 60 of them fit the field but not the limit.
    const name = 'é'.repeat(60);
    const expected = await refusal(driver, 'create_assistant', { name });
    assert.equal(expected?.type, 'Validation');
    await type(driver, '#assistant-name', name);
    await waitFor(driver, "return document.querySelector('[data-testid=field-limit]')?.innerText.trim() === 'Too long by 20 · 120/100 bytes'", 'the counter');
    await click(driver, '[data-testid=advanced-create]');
    // The core's reason in the user's words, its own text under the details.
    await waitFor(driver, "return document.querySelector('[data-testid=advanced-name-error]')?.innerText === arguments[0]", "the core's reason", LONG, "The assistant's name can be at most 100 bytes (accented and non-Latin letters take 2 or more)");
    await waitFor(driver, "return (document.querySelector('[data-testid=error-details]')?.textContent ?? '').includes(arguments[0])", "the core's text under the details", LONG, expected.data.message);
    assert.doesNotMatch(await textOf(driver, '[data-testid=advanced-form]'), /Please try again/);
    await shots(driver, 'creation-limits');

    // The editor: the reason lands under the field the core names.
    await load(driver, `/assistants/${ids.mentor}/edit`, '#assistant-name');
    await waitFor(driver, "return document.querySelector('#assistant-description').value === 'Guides careers'", 'the editor');
    const description = 'é'.repeat(251);
    const refused = await refusal(driver, 'update_assistant', { id: ids.mentor, description });
    await type(driver, '#assistant-description', description);
    await click(driver, '[data-testid=editor-save]');
    await waitFor(driver, "return document.querySelector('#assistant-description-error')?.innerText === arguments[0]", "the core's reason", LONG, 'The description can be at most 500 bytes (accented and non-Latin letters take 2 or more)');
    await waitFor(driver, "return (document.querySelector('[data-testid=error-details]')?.textContent ?? '').includes(arguments[0])", "the core's text under the details", LONG, refused.data.message);
    assert.match(refused.data.message, /description/);
    assert.equal(await driver.executeScript("return !!document.getElementById('assistant-name-error')"), false);
    await shots(driver, 'editor-limits');
  });
});
