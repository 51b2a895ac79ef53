import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { ConversationState, localId } from './conversation.svelte';

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  bridge.on('get_conversation', ({ conversationId } = {}) => ({ id: conversationId, title: 'Trip', hasStoredTitle: true, locked: false }));
  bridge.on('get_conversation_history', () => []);
  bridge.on('delete_conversation', () => null);
  bridge.on('generate_conversation_title', () => 'A title');
  bridge.on('list_conversations', () => []);
  bridge.on('get_ai_energy_status', () => ({ isAvailable: true, percentRemaining: 50, resetAt: 'r', period: 'p' }));
});
afterEach(() => {
  vi.restoreAllMocks();
  bridge.invoke.mockClear();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

const placeholder = (id: string) => ({ id, role: 'assistant', content: '', timestamp: 1, streaming: true });
/** Lets the calls that were started reach the bridge (its lookup is asynchronous). */
const settle = () => new Promise((resolve) => setTimeout(resolve));
const deletes = () => bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'delete_conversation').length;

describe('the conversation page state', () => {
  it('makes local ids of 21 characters of the url-safe alphabet', () => {
    const ids = new Set(Array.from({ length: 50 }, localId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });

  it.each([
    ['a good, empty load', () => [], true],
    ['a load with messages', () => [{ id: 'm', role: 'user', content: 'hi', timestamp: 1, streaming: false }], false],
    ['a failed load', () => { throw { type: 'Storage', data: { message: 'disk' } }; }, false]
  ])('cleans up an empty conversation only after a good load: %s', async (_, history, deleted) => {
    bridge.on('get_conversation_history', history);
    const chat = new ConversationState();
    await chat.load('c1');
    chat.cleanUp();
    await settle();
    expect(deletes()).toBe(deleted ? 1 : 0);
  });

  it('deletes nothing while the load runs or when the conversation is unknown', async () => {
    const pending = deferred<null>();
    bridge.on('get_conversation', () => pending.promise);
    const chat = new ConversationState();
    const loading = chat.load('c1');
    chat.cleanUp();
    pending.resolve(null);
    await loading;
    chat.cleanUp();
    await settle();
    expect(chat.error).toEqual({ key: 'conversations.conversationNotFound' });
    expect(deletes()).toBe(0);
  });

  it('takes an announced answer only while its own send runs, then streams, completes and names the conversation', async () => {
    const chat = new ConversationState();
    await chat.load('c1');
    chat.onMessage(placeholder('stray')); // another conversation's turn: nothing is sent here
    expect(chat.messages).toEqual([]);

    const turn = deferred<unknown>();
    bridge.on('send_message', () => turn.promise);
    const sending = chat.send('Hello');
    expect(chat.messages[0]).toMatchObject({ role: 'user', content: 'Hello', status: 'sending' });
    chat.onMessage({ ...placeholder('u'), role: 'user' });
    chat.onMessage(placeholder('a1'));
    chat.onMessage(placeholder('a2')); // a second announcement in one turn is not ours
    chat.onDelta({ id: 'a1', content: 'Hi ' });
    chat.onDelta({ id: 'a1', content: 'there' });
    chat.onDelta({ id: 'other', content: 'ignored' });
    expect(chat.messages.map((m) => [m.id, m.content, m.streaming])).toEqual([
      [chat.messages[0]!.id, 'Hello', false],
      ['a1', 'Hi there', true]
    ]);
    chat.onToolActivity({ id: 't', tool: 'web_search', status: 'executing', label: 'Searching the web...' });
    expect(chat.activityFor(chat.messages[1]!)?.label).toBe('Searching the web...');
    expect(chat.activityFor(chat.messages[0]!)).toBeNull();
    chat.onComplete({ id: 'a1', content: 'Final text' });
    expect(chat.messages[1]).toMatchObject({ content: 'Final text', streaming: false, status: 'sent' });
    turn.resolve({ messageId: 'u', assistantMessageId: 'a1', conversationId: 'c1' });
    await sending;
    expect(chat.messages[0]!.status).toBe('sent');
    await vi.waitFor(() => expect(chat.title).toBe('A title'));
    expect(bridge.invoke).toHaveBeenCalledWith('generate_conversation_title', { conversationId: 'c1' });
  });

  it.each([
    ['an empty answer is dropped', [], 1],
    ['a partial answer stays, no longer streaming', ['Par'], 2]
  ])('ends the answer of a failed turn: %s', async (_, deltas, count) => {
    const chat = new ConversationState();
    await chat.load('c1');
    const turn = deferred<unknown>();
    bridge.on('send_message', () => turn.promise);
    const sending = chat.send('Hello');
    chat.onMessage(placeholder('a1'));
    for (const content of deltas) chat.onDelta({ id: 'a1', content });
    chat.onToolActivity({ id: 't', tool: 'x', status: 'executing', label: 'Processing...' });
    turn.reject({ type: 'Network', data: { message: 'stream broke' } });
    await sending;
    expect(chat.messages).toHaveLength(count);
    expect(chat.messages.some((m) => m.streaming)).toBe(false);
    expect(chat.toolActivity).toBeNull();
    expect(chat.messages[0]!.status).toBe('failed');
    expect(chat.error).toEqual({ key: 'conversations.failedToSend' });
    expect(chat.retryText).toBe('Hello');
  });

  it('retries a failed send as a new message and reads a refusal that mentions "locked"', async () => {
    const chat = new ConversationState();
    await chat.load('c1');
    bridge.on('send_message', () => {
      throw { type: 'Validation', data: { message: 'Cannot send messages to a LOCKED conversation' } };
    });
    await chat.send('Hello');
    expect(chat.error).toEqual({ key: 'conversations.lockedDefault' });
    bridge.on('send_message', () => ({ messageId: 'u', assistantMessageId: 'a', conversationId: 'c1' }));
    await chat.retry();
    expect(chat.messages.map((m) => [m.content, m.status])).toEqual([['Hello', 'sent']]);
    expect(chat.error).toBeNull();
    expect(chat.retryText).toBeNull();
  });
});
