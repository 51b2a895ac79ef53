// The marketplace in the real window against the fake marketplace: browsing with search, sort and
// pages, the detail dialog and its install (also again after the local copy was deleted), publishing
// a local assistant and managing the listing, and the update dialog's comparison of an installed
// prompt with the listing's newer version.

import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchApp, makeHome, saveScreenshot, waitForStarted } from './support/app.mjs';
import { startFakeBackend } from './support/backend.mjs';
import { startKeyring } from './support/keyring.mjs';
import {
  $,
  bodyHas,
  click,
  eventually,
  gone,
  shown,
  type,
  waitFor,
  waitForCount,
  waitForProperty,
  waitForScript,
  waitForText
} from './support/page.mjs';

const user = { email: 'mara@example.com', password: 'Listings2026', name: 'Mara' };

describe('marketplace', () => {
  let backend;
  let keyring;
  let home;
  let env;
  let app;

  const fake = async (route, init) => {
    const response = await fetch(`${backend.baseUrl}${route}`, init);
    assert.equal(response.status, 200, `${route} answered ${response.status}`);
    return response.json();
  };
  const post = (route, body) =>
    fake(route, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });
  const requests = (prefix) => fake(`/fake/requests?path=${prefix}`);
  const browseRequests = async () =>
    (await requests('/api/v1/marketplace/browse')).filter(
      (r) => r.method === 'GET' && new URL(r.target, 'http://x').pathname === '/api/v1/marketplace/browse'
    );
  const invoke = (driver, command, args) =>
    driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', command, args);
  // A click on a link of the page: the interface's own router, no reload.
  const visit = async (driver, href) => {
    await driver.executeScript(
      `const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click(); a.remove();`,
      href
    );
    await waitFor(driver, 'return location.pathname + location.search === arguments[0]', href, undefined, href);
  };
  /**
   * Types a search and waits until its one result is drawn. Typed key by key, the search asks again
   * after every pause (on a busy machine, between any two keys): the wait is for the browse of the
   * whole text, and then for its answer.
   */
  const searchFor = async (driver, text, listingId) => {
    await type(driver, '[data-testid=explore-search]', text);
    await eventually(
      browseRequests,
      (list) => list.some((r) => new URL(r.target, 'http://x').searchParams.get('q') === text),
      `the browse for "${text}"`
    );
    await waitFor(
      driver,
      `const cards = document.querySelectorAll('[data-testid=listing-card]');
       return cards.length === 1 && cards[0].dataset.listingId === arguments[0] &&
         !document.querySelector('[data-testid=placeholder-card]')`,
      `${listingId} as the only result`,
      undefined,
      listingId
    );
  };

  before(async () => {
    backend = await startFakeBackend({ accounts: [user], extraListings: 24 });
    ({ home, env } = makeHome());
    keyring = await startKeyring(env);
    env = { ...keyring.env, VEXA_API_BASE: backend.baseUrl };
    app = await launchApp({ home, env });
    const { driver } = app;
    await waitForStarted(driver);
    await click(driver, '[data-testid=sign-in-guard] button');
    await type(driver, '#login-email', user.email);
    await type(driver, '#login-password', user.password);
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await gone(driver, '[data-testid=login-form]');
  });

  after(async () => {
    await app?.close();
    await keyring?.stop();
    await backend?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10 });
  });

  it('searches once per pause, sorts, loads page 2 once on scroll, and installs a listing', async () => {
    const { driver } = app;
    await visit(driver, '/explore');
    await shown(driver, '[data-testid=featured-card]');
    await waitFor(driver, 'return document.querySelectorAll("[data-testid=listing-card]").length === 20', 'the first page');
    await shown(driver, '[data-testid=carousel-dot]');
    await saveScreenshot(driver, 'marketplace-explore-light.png');

    // Six keystrokes well within 300 ms of each other (one script turn, so that a slow machine
    // cannot stretch the gaps) ask once, with the whole word, after the pause.
    const before = (await browseRequests()).length;
    await driver.executeScript(
      `const field = document.querySelector('[data-testid=explore-search]');
       for (const text of ['S', 'Sa', 'Sam', 'Samp', 'Sampl', 'Sample']) {
         field.value = text;
         field.dispatchEvent(new Event('input', { bubbles: true }));
       }`
    );
    await waitFor(driver, 'return !document.querySelector("[data-testid=featured]")', 'the carousel hidden while searching');
    const searched = await eventually(
      async () => (await browseRequests()).slice(before),
      (list) => list.some((r) => r.target.includes('q=Sample')),
      'the browse for "Sample"'
    );
    assert.deepEqual(
      searched.map((r) => new URL(r.target, 'http://x').searchParams.get('q')),
      ['Sample'],
      'one browse for the pause after typing'
    );

    // Sorting asks at once and keeps the query; the first card is then the most installed.
    await driver.executeScript(
      `const s = document.querySelector('[data-testid=explore-sort]'); s.value = 'most_installed';
       s.dispatchEvent(new Event('change', { bubbles: true }));`
    );
    await waitFor(
      driver,
      "return document.querySelector('[data-testid=listing-card]')?.dataset.listingId === 'mkt_sample_24'",
      'the most installed sample first'
    );
    const sorted = (await browseRequests()).at(-1);
    assert.match(sorted.target, /q=Sample&sort=most_installed&limit=20$/);
    await waitForCount(driver, '[data-testid=listing-card]', 20);
    assert.equal((await browseRequests()).filter((r) => r.target.includes('cursor=')).length, 0);

    // Scrolling to the end loads the second page exactly once, and then there is no end marker.
    await driver.executeScript("const s = document.querySelector('[data-testid=explore-scroller]'); s.scrollTop = s.scrollHeight;");
    await waitFor(driver, 'return document.querySelectorAll("[data-testid=listing-card]").length === 24', 'the second page');
    await gone(driver, '[data-testid=explore-end]');
    const paged = (await browseRequests()).filter((r) => r.target.includes('cursor='));
    assert.equal(paged.length, 1);
    assert.match(paged[0].target, /q=Sample&sort=most_installed&cursor=20&limit=20$/);

    // A listing in detail: confirm, "Installed!", Start Conversation.
    await searchFor(driver, 'Translator', 'mkt_translator');
    await click(driver, '[data-testid=listing-card][data-listing-id=mkt_translator]');
    await waitFor(driver, "return document.querySelector('[data-testid=detail-name]')?.innerText === 'Translator'", 'the detail');
    await bodyHas(driver, "Translate the user's text.");
    await saveScreenshot(driver, 'marketplace-detail-light.png');
    await click(driver, '[data-testid=get-assistant]');
    await shown(driver, '[data-testid=install-confirm]');
    await click(driver, '[data-testid=install-confirm-button]');
    await shown(driver, '[data-testid=install-success]');
    await bodyHas(driver, 'Installed!');
    await click(driver, '[data-testid=start-conversation]');
    await waitFor(driver, "return location.pathname.startsWith('/conversations/')", 'the new conversation');
    const localCopies = (await invoke(driver, 'list_assistants')).filter((a) => a.marketplaceId === 'mkt_translator');
    assert.equal(localCopies.length, 1);

    // The backend knows an install that the page has not seen yet: "Already installed", no error.
    await visit(driver, '/explore');
    await waitFor(driver, 'return document.querySelectorAll("[data-testid=listing-card]").length === 20', 'the first page');
    await invoke(driver, 'marketplace_subscribe', { assistantId: 'mkt_debate' });
    await click(driver, '[data-testid=listing-card][data-listing-id=mkt_debate]');
    await click(driver, '[data-testid=get-assistant]');
    await click(driver, '[data-testid=install-confirm-button]');
    await shown(driver, '[data-testid=already-installed]');
    await waitForText(driver, '[data-testid=already-installed]', /^Already installed/);
    assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=install-error]')"), false);
  });

  it('takes a listing again after its local copy was deleted from the sidebar', async () => {
    const { driver } = app;
    const getRecipes = async () => {
      // A detail dialog left open (the test before ends on one) would keep the page from the user.
      if (await driver.executeScript("return !!document.querySelector('[data-testid=detail-dialog]')")) {
        await driver.actions().sendKeys('\uE00C').perform();
        await gone(driver, '[data-testid=detail-dialog]');
      }
      await visit(driver, '/explore');
      await searchFor(driver, 'Recipe', 'mkt_recipes');
      await click(driver, '[data-testid=listing-card][data-listing-id=mkt_recipes]');
      await waitFor(driver, "return document.querySelector('[data-testid=detail-name]')?.innerText === 'Recipe Helper'", 'the detail');
      await click(driver, '[data-testid=get-assistant]');
      await click(driver, '[data-testid=install-confirm-button]');
      await shown(driver, '[data-testid=install-success]');
      await click(driver, '[data-testid=go-to-assistants]');
      await gone(driver, '[data-testid=detail-dialog]');
    };
    const copies = async () => (await invoke(driver, 'list_assistants')).filter((a) => a.marketplaceId === 'mkt_recipes');

    await getRecipes();
    const [first] = await copies();
    const row = `[data-testid=sidebar-assistant][data-assistant-id="${first.id}"]`;
    await shown(driver, row);
    await driver.executeScript(`document.querySelector('${row} [data-testid=assistant-options]').focus()`);
    await (await $(driver, `${row} [data-testid=assistant-options]`)).sendKeys('\uE007');
    await click(driver, '[data-testid=assistant-delete]');
    await click(driver, '[data-testid=delete-assistant-dialog] [data-testid=confirm-action]');
    await gone(driver, row);
    assert.deepEqual(await copies(), []);

    // The backend still holds the install and refuses another; the page shows it installed again.
    await getRecipes();
    const again = await copies();
    assert.equal(again.length, 1);
    assert.notEqual(again[0].id, first.id);
    assert.equal(again[0].installRecordId, first.installRecordId);
    await shown(driver, `[data-testid=sidebar-assistant][data-assistant-id="${again[0].id}"]`);
    const subscribes = (await requests('/api/v1/marketplace/browse/mkt_recipes/subscribe')).map((r) => r.method);
    assert.deepEqual(subscribes, ['POST', 'POST']);
  });

  it('publishes a local assistant and manages the listing', async () => {
    const { driver } = app;
    const local = await invoke(driver, 'create_assistant', {
      name: 'Haiku Helper',
      description: 'Writes haiku',
      systemPrompt: 'Write haiku.'
    });
    await visit(driver, '/explore');
    await waitForScript(driver, 'return window.__lanternixMarketplaceDialogs?.publish(arguments[0]) ?? null', true, 'the publish dialog', local.id);
    await shown(driver, '[data-testid=publish-dialog]');
    await waitForProperty(driver, '[data-testid=publish-name]', 'value', 'Haiku Helper');
    await waitForProperty(driver, '[data-testid=publish-submit]', 'disabled', true);
    await click(driver, '[data-testid=publish-guidelines]');
    await saveScreenshot(driver, 'marketplace-publish-light.png');
    await click(driver, '[data-testid=publish-submit]');
    await bodyHas(driver, 'Assistant submitted for review!');
    await waitFor(driver, "return location.search === '?tab=my-published'", 'My Published');
    await waitFor(
      driver,
      "return [...document.querySelectorAll('[data-testid=my-published-card]')].some((c) => c.innerText.includes('Haiku Helper'))",
      'the new listing in My Published'
    );
    const listingId = await driver.executeScript(
      "return [...document.querySelectorAll('[data-testid=my-published-card]')].find((c) => c.innerText.includes('Haiku Helper')).dataset.listingId"
    );
    const created = (await requests('/api/v1/marketplace/assistants')).find((r) => r.method === 'POST');
    assert.deepEqual(JSON.parse(created.body), {
      name: 'Haiku Helper',
      description: 'Writes haiku',
      systemPrompt: 'Write haiku.'
    });

    // The own listing in the catalogue cannot be installed.
    await click(driver, '[data-testid=tab-explore]');
    await searchFor(driver, 'Haiku', listingId);
    await click(driver, `[data-testid=listing-card][data-listing-id=${listingId}]`);
    await shown(driver, '[data-testid=get-assistant]');
    await waitForProperty(driver, '[data-testid=get-assistant]', 'disabled', true);
    await driver.actions().sendKeys('\uE00C').perform();
    await gone(driver, '[data-testid=detail-dialog]');

    // The management page: metadata with a cleared description, and no save for an empty name.
    await click(driver, '[data-testid=tab-my-published]');
    await click(driver, `[data-testid=my-published-card][data-listing-id=${listingId}]`);
    await waitFor(driver, "return document.querySelector('[data-testid=status-badge]')?.dataset.status === 'PUBLISHED'", 'the status');
    await type(driver, '[data-testid=published-name]', ' ');
    await (await $(driver, '[data-testid=published-name]')).clear();
    await shown(driver, '[data-testid=save-metadata]');
    await waitForProperty(driver, '[data-testid=save-metadata]', 'disabled', true);
    await type(driver, '[data-testid=published-name]', 'Haiku Master');
    await (await $(driver, '[data-testid=published-description]')).clear();
    await driver.executeScript(
      "document.querySelector('[data-testid=published-description]').dispatchEvent(new Event('input', { bubbles: true }))"
    );
    await click(driver, '[data-testid=save-metadata]');
    await bodyHas(driver, 'Metadata updated');
    await gone(driver, '[data-testid=save-metadata]');
    const patch = (await requests(`/api/v1/marketplace/assistants/${listingId}`)).filter((r) => r.method === 'PATCH').at(-1);
    assert.deepEqual(JSON.parse(patch.body), { name: 'Haiku Master', description: '' });

    // A new prompt waits for review; the current one stays.
    await post('/fake/marketplace/hold-reviews', 'true');
    await click(driver, '[data-testid=edit-prompt]');
    await type(driver, '[data-testid=prompt-draft]', 'Write haiku about the sea.');
    await click(driver, '[data-testid=submit-prompt]');
    await click(driver, '[data-testid=confirm-prompt-confirm]');
    await shown(driver, '[data-testid=pending-notice]');
    await click(driver, '[data-testid=toggle-pending]');
    await waitForText(driver, '[data-testid=pending-prompt]', 'Write haiku about the sea.');
    await waitForText(driver, '[data-testid=current-prompt]', 'Write haiku.');
    await waitFor(
      driver,
      "return [...document.querySelectorAll('[data-verdict]')].map((e) => e.dataset.verdict).join() === 'PENDING,APPROVED'",
      'the history with the version under review'
    );
    await saveScreenshot(driver, 'marketplace-published-light.png');

    // Unpublish, then republish, each confirmed; the actions follow the new status at once.
    await click(driver, '[data-testid=unpublish]');
    await click(driver, '[data-testid=confirm-unpublish-confirm]');
    await waitFor(driver, "return document.querySelector('[data-testid=status-badge]')?.dataset.status === 'UNPUBLISHED'", 'unpublished');
    await bodyHas(driver, 'Assistant unpublished');
    await click(driver, '[data-testid=republish]');
    await click(driver, '[data-testid=confirm-republish-confirm]');
    await waitFor(driver, "return document.querySelector('[data-testid=status-badge]')?.dataset.status === 'PUBLISHED'", 'republished');
    await bodyHas(driver, 'Submitted for review');
    await shown(driver, '[data-testid=unpublish]');
  });

  it('compares an installed prompt with the newer version, inline and side by side, and applies it (dark)', async () => {
    const { driver } = app;
    await click(driver, 'a[href="/settings"]');
    await click(driver, '[data-testid=settings-tab-appearance]');
    await click(driver, 'button[data-mode=dark]');
    await waitFor(driver, "return document.documentElement.classList.contains('dark')", 'the dark theme');

    await post('/fake/marketplace/listings', { id: 'mkt_lines', name: 'Line Keeper', authorId: 'usr_builder_2', systemPrompt: 'a\nb\nc' });
    const install = await invoke(driver, 'marketplace_subscribe', { assistantId: 'mkt_lines' });
    await post('/fake/marketplace/versions', { listingId: 'mkt_lines', systemPrompt: 'a\nx\nc' });

    await visit(driver, '/explore');
    await shown(driver, '[data-testid=featured-card]');
    await saveScreenshot(driver, 'marketplace-explore-dark.png');
    const hooks = 'return window.__lanternixMarketplaceDialogs';
    await waitForScript(driver, `${hooks}?.update(arguments[0]) ?? null`, true, 'the update dialog', install.localAssistantId);
    await waitForScript(driver, `${hooks}.hasUpdate(arguments[0])`, true, 'the update offered', install.localAssistantId);
    await shown(driver, '[data-testid=diff-inline]');
    await bodyHas(driver, 'Update from v1 to v2');
    const rows = (css) =>
      driver.executeScript(
        `return [...document.querySelectorAll(arguments[0])].map((r) => r.dataset.type + ':' + r.innerText.replace(/\\s+/g, ' ').trim())`,
        css
      );
    await eventually(() => rows('[data-testid=diff-inline] [data-type]'), ['unchanged:a', 'removed:- b', 'added:+ x', 'unchanged:c'], 'the inline diff');
    await waitForText(driver, '[data-testid=diff-added]', '+1');
    await waitForText(driver, '[data-testid=diff-removed]', '-1');
    await saveScreenshot(driver, 'marketplace-update-inline-dark.png');

    await click(driver, '[data-testid=diff-mode]');
    await shown(driver, '[data-testid=diff-side-by-side]');
    await eventually(() => rows('[data-side=old] [data-type]'), ['unchanged:1 a', 'removed:2 b', 'unchanged:3 c'], 'the old side');
    await eventually(() => rows('[data-side=new] [data-type]'), ['unchanged:1 a', 'added:2 x', 'unchanged:3 c'], 'the new side');
    await saveScreenshot(driver, 'marketplace-update-side-by-side-dark.png');

    await click(driver, '[data-testid=update-accept]');
    await bodyHas(driver, 'Updated successfully');
    await gone(driver, '[data-testid=update-dialog]');
    const updated = await invoke(driver, 'get_assistant', { id: install.localAssistantId });
    assert.equal(updated.systemPrompt, 'a\nx\nc');
    assert.equal(updated.marketplaceVersionNumber, 2);
    await waitForScript(driver, `${hooks}.hasUpdate(arguments[0])`, false, 'the update taken', install.localAssistantId);
  });
});
