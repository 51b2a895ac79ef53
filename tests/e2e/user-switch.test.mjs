// Nothing of one user reaches the next, in the real window: a user is on a page that shows their
// data (idle, or with an answer streaming where the page streams), with drafts typed, signs out,
// and another user signs in at the same address. While nobody is signed in and
// after the sign-in, no text of the previous user is anywhere in the document (texts, attributes,
// the values of fields), the page has loaded afresh for the new user, and nothing of the previous
// user's reaches the fake backend or the model from then on. The two users take turns in one
// window: each case's next user is the following case's previous one.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import { saveScreenshot } from './support/app.mjs';
import { messageItem, response, scriptPlain, scriptStreamed, textStream } from './support/model.mjs';
import { $, click, eventually, type, until, present, textIn } from './support/page.mjs';
import { openWindow } from './support/window.mjs';

const users = [
  { email: 'ada@example.com', password: 'Engine1843', name: 'Ada', secret: 'ada-secret' },
  { email: 'bob@example.com', password: 'Builder1960', name: 'Bob', secret: 'bob-secret' }
];

const enabled = (driver, css) =>
  until(driver, 'const f = document.querySelector(arguments[0]); return !!f && !f.disabled', `${css} enabled`, css);
const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);
/** Follows a link inside the interface, as a click on one does. */
async function visit(driver, href) {
  await driver.executeScript(
    'const a = document.createElement("a"); a.href = arguments[0]; document.body.append(a); a.click(); a.remove();',
    href
  );
  await until(driver, 'return location.pathname === arguments[0]', href, href);
}

async function sendIn(driver, field, text) {
  await enabled(driver, field);
  await type(driver, field, text);
  await (await $(driver, field)).sendKeys(Key.ENTER);
}

/** Where `secret` still stands in the document: its texts, attributes and the values of its fields. */
const leaks = (driver, secret) =>
  driver.executeScript(
    `const secret = arguments[0];
     const places = [['html', document.documentElement.outerHTML], ['title', document.title],
       ...[...document.querySelectorAll('input, textarea, select')].map((f) => ['field ' + (f.id || f.name || f.dataset.testid || f.tagName), f.value])];
     return places.filter(([, text]) => text.includes(secret))
       .map(([where, text]) => where + ': ' + text.slice(Math.max(0, text.indexOf(secret) - 60), text.indexOf(secret) + 60));`,
    secret
  );

const CHAT_FIELD = '[data-testid=chat-input] textarea';
const SUPPORT_FIELD = '[data-testid=support-input] textarea';
const CREATION_FIELD = '[data-testid=creation-input] textarea';

/**
 * A streamed answer held after its first piece for good (its gate never opens): the sign-out comes
 * while it streams, however long the machine takes to get there.
 */
const slowAnswer = (secret) => ({
  events: textStream([`${secret} streamed answer `, ...Array.from({ length: 40 }, (_, i) => `${secret} piece ${i} `)]),
  gates: [null, null, `${secret}-never`]
});

describe('one user after another in one window', () => {
  let win;
  let backend;
  let driver;
  let signedIn;

  async function signIn(user) {
    await click(driver, '[data-testid=sidebar-sign-in]');
    await type(driver, '#login-email', user.email);
    await type(driver, '#login-password', user.password);
    await click(driver, '[data-testid=login-form] button[type=submit]');
    await textIn(driver, '[data-testid=user-menu]', user.email);
    signedIn = user;
  }

  async function signOut() {
    await click(driver, '[data-testid=user-menu]');
    await click(driver, '[data-testid=sign-out]');
    await present(driver, '[data-testid=sidebar-sign-in]');
    signedIn = null;
  }

  /** What the fake backend and the model have received so far. */
  const received = async () => (await fetch(`${backend.baseUrl}/fake/requests?path=/`)).json();

  before(async () => {
    win = await openWindow({ accounts: users });
    ({ backend, driver } = win);
    await signIn(users[0]);
  });

  after(() => win?.close());

  /**
   * Each case: `arrange` puts the previous user's data on a page (and answers the address to stay
   * at), `fresh` waits until that page has loaded for the next user.
   */
  const cases = [
    {
      name: 'a conversation, idle, with a draft',
      async arrange(secret) {
        const id = await command(driver, 'create_new_conversation', {});
        await visit(driver, `/conversations/${id}`);
        await scriptStreamed(backend.baseUrl, { events: textStream([`${secret} answer`]) });
        await sendIn(driver, CHAT_FIELD, `${secret} question`);
        await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=false]', `${secret} answer`);
        // The title is asked for after the first answer: it has been before the sign-out.
        await until(driver, "return document.querySelector('[data-testid=conversation-title]')?.getAttribute('aria-busy') === 'false'", 'the title');
        await enabled(driver, CHAT_FIELD);
        await type(driver, CHAT_FIELD, `${secret} draft`);
      },
      fresh: () => present(driver, '[data-testid=conversation-missing]')
    },
    {
      name: 'a conversation while its answer streams',
      async arrange(secret) {
        const id = await command(driver, 'create_new_conversation', {});
        await visit(driver, `/conversations/${id}`);
        await scriptStreamed(backend.baseUrl, slowAnswer(secret));
        await sendIn(driver, CHAT_FIELD, `${secret} question`);
        await textIn(driver, '[data-testid=chat-message][data-role=assistant][data-streaming=true]', `${secret} streamed`);
      },
      fresh: () => present(driver, '[data-testid=conversation-missing]')
    },
    {
      name: 'the support chat, idle, with a draft',
      async arrange(secret) {
        await visit(driver, '/support');
        await scriptStreamed(backend.baseUrl, { events: textStream([`${secret} support answer`]) });
        await sendIn(driver, SUPPORT_FIELD, `${secret} support question`);
        await textIn(driver, '[data-testid=support-message][data-role=assistant]', `${secret} support answer`);
        await enabled(driver, SUPPORT_FIELD);
        await type(driver, SUPPORT_FIELD, `${secret} draft`);
      },
      fresh: () => present(driver, '[data-testid=support-empty]')
    },
    {
      name: 'the support chat while its answer streams',
      async arrange(secret) {
        await visit(driver, '/support');
        await scriptStreamed(backend.baseUrl, slowAnswer(secret));
        await sendIn(driver, SUPPORT_FIELD, `${secret} support question`);
        await textIn(driver, '[data-testid=support-message][data-role=assistant]', `${secret} streamed`);
      },
      fresh: async () => {
        await present(driver, '[data-testid=support-empty]');
        await enabled(driver, SUPPORT_FIELD);
      }
    },
    {
      name: 'the assistant editor and its wizard panel, idle, with the form changed',
      async arrange(secret) {
        const assistant = await command(driver, 'create_assistant', { name: `${secret} assistant`, systemPrompt: `${secret} prompt` });
        await visit(driver, `/assistants/${assistant.id}/edit`);
        await scriptStreamed(backend.baseUrl, { events: textStream([`${secret} wizard answer`]) });
        await sendIn(driver, '[data-testid=wizard-input]', `${secret} wizard question`);
        await textIn(driver, '[data-testid=wizard-message][data-role=assistant]', `${secret} wizard answer`);
        await enabled(driver, '[data-testid=wizard-input]');
        await type(driver, '[data-testid=wizard-input]', `${secret} wizard draft`);
        await type(driver, '#assistant-name', `${secret} renamed`);
      },
      fresh: () => present(driver, '[data-testid=editor-not-found]')
    },
    {
      name: 'the assistant editor while a wizard answer streams',
      async arrange(secret) {
        const assistant = await command(driver, 'create_assistant', { name: `${secret} assistant`, systemPrompt: `${secret} prompt` });
        await visit(driver, `/assistants/${assistant.id}/edit`);
        await scriptStreamed(backend.baseUrl, slowAnswer(secret));
        await sendIn(driver, '[data-testid=wizard-input]', `${secret} wizard question`);
        await textIn(driver, '[data-testid=wizard-message][data-role=assistant]', `${secret} streamed`);
      },
      fresh: () => present(driver, '[data-testid=editor-not-found]')
    },
    {
      name: "an assistant's detail page",
      async arrange(secret) {
        const assistant = await command(driver, 'create_assistant', { name: `${secret} detail`, description: `${secret} description` });
        const conversation = await command(driver, 'create_new_conversation', { assistantId: assistant.id });
        await command(driver, 'rename_conversation', { conversationId: conversation, title: `${secret} chat` });
        await visit(driver, `/assistants/${assistant.id}`);
        await textIn(driver, '[data-testid=assistant-detail]', `${secret} chat`);
      },
      fresh: () => present(driver, '[data-testid=detail-not-found]')
    },
    {
      // The fake marketplace counts every request as its first account's: both users manage the
      // same listing, and what must go is what the page held of the previous user (drafts, editing).
      name: 'a published assistant page with drafts',
      async arrange(secret) {
        const listing = await command(driver, 'marketplace_create_assistant', { name: 'Shared listing', systemPrompt: 'Shared prompt' });
        await visit(driver, `/assistants/published/${listing.id}`);
        await until(driver, "return document.querySelector('[data-testid=published-name]')?.value === 'Shared listing'", 'the listing');
        await type(driver, '[data-testid=published-name]', `${secret} name draft`);
        await click(driver, '[data-testid=edit-prompt]');
        await type(driver, '[data-testid=prompt-draft]', `${secret} prompt draft`);
        return `/api/v1/marketplace/assistants/${listing.id}`;
      },
      async fresh(detail) {
        await until(driver, "return document.querySelector('[data-testid=published-name]')?.value === 'Shared listing'", 'the listing');
        assert.equal(await driver.executeScript("return !!document.querySelector('[data-testid=prompt-draft]')"), false);
        // Loaded afresh: the page asked again for the next user.
        assert.ok((await received()).slice(this.mark).some((r) => r.method === 'GET' && r.target.startsWith(detail)));
      }
    },
    {
      name: 'the guided creation with a draft',
      async arrange(secret) {
        await visit(driver, '/assistants/new');
        await present(driver, '[data-testid=creation-message][data-role=agent]');
        await scriptPlain(backend.baseUrl, response('resp_pipkin', [messageItem(`${secret} Pipkin reply`)], `${secret} Pipkin reply`));
        await sendIn(driver, CREATION_FIELD, `${secret} idea`);
        await textIn(driver, '[data-testid=creation-message][data-role=agent]', `${secret} Pipkin reply`);
        await enabled(driver, CREATION_FIELD);
        await type(driver, CREATION_FIELD, `${secret} draft`);
      },
      fresh: async () => {
        await present(driver, '[data-testid=creation-message][data-role=agent]');
        assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=creation-message][data-role=user]').length"), 0);
      }
    },
    {
      name: "the assistants library, with the sidebar's search typed",
      async arrange(secret) {
        await command(driver, 'create_assistant', { name: `${secret} library` });
        await visit(driver, '/assistants');
        await textIn(driver, '[data-testid=assistant-grid]', `${secret} library`);
        await type(driver, '[data-testid=sidebar-search]', secret);
      },
      fresh: () => present(driver, '[data-testid=assistants-page]')
    },
    {
      name: 'the quick chats',
      async arrange(secret) {
        const id = await command(driver, 'create_new_conversation', {});
        await visit(driver, `/conversations/${id}`);
        await scriptStreamed(backend.baseUrl, { events: textStream([`${secret} answer`]) });
        await scriptPlain(backend.baseUrl, response('resp_title', [messageItem(`${secret} quick chat`)], `${secret} quick chat`));
        await sendIn(driver, CHAT_FIELD, `${secret} question`);
        await textIn(driver, '[data-testid=conversation-title]', `${secret} quick chat`);
        await visit(driver, '/quick-chats');
        await textIn(driver, '[data-testid=quick-chats-list]', `${secret} quick chat`);
      },
      fresh: () => present(driver, '[data-testid=quick-chats-page]')
    },
    {
      name: "the settings' display name, saved and then changed",
      async arrange(secret) {
        await visit(driver, '/settings');
        await type(driver, '#displayName', `${secret} name`);
        await click(driver, '[data-testid=display-name-form] button[type=submit]');
        await textIn(driver, 'body', 'Display name saved');
        await type(driver, '#displayName', `${secret} draft`);
      },
      fresh: async () => {
        await present(driver, '#displayName');
        const ownName = (await command(driver, 'get_display_name')) ?? '';
        await until(driver, 'return document.querySelector("#displayName").value === arguments[0]', 'the display name', ownName);
      }
    }
  ];

  for (const [n, { name, arrange, fresh }] of cases.entries()) {
    it(name, async () => {
      // After a failed case nobody may be signed in: each case stands on its own.
      if (signedIn === null) await signIn(users[n % users.length]);
      const previous = signedIn;
      const next = users[(users.indexOf(previous) + 1) % users.length];
      const context = {};
      const extra = await arrange.call(context, previous.secret);
      const address = await driver.executeScript('return location.pathname');

      await signOut();
      await eventually(() => leaks(driver, previous.secret), [], `nothing of ${previous.name} while nobody is signed in`);
      context.mark = (await received()).length;

      await signIn(next);
      assert.equal(await driver.executeScript('return location.pathname'), address, 'the same address');
      await fresh.call(context, extra);
      await eventually(() => leaks(driver, previous.secret), [], `nothing of ${previous.name} for ${next.name}`);
      assert.equal(await driver.executeScript("return document.querySelectorAll('[data-testid=retry-button], [data-testid=support-retry], [data-testid=error-overlay]').length"), 0);
      await saveScreenshot(driver, `user-switch-${n + 1}.png`);

      // Nothing of the previous user left the window once they had signed out.
      const sent = (await received()).slice(context.mark).filter((r) => `${r.target} ${r.body}`.includes(previous.secret));
      assert.deepEqual(sent.map((r) => `${r.method} ${r.target}`), []);
      assert.deepEqual(await leaks(driver, previous.secret), []);
    });
  }
});
