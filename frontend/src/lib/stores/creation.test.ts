import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { CreationStore } from './creation.svelte';

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge.on('is_creation_ready', () => true);
  bridge.on('start_creation_session', () => session('s1', [{ id: 'g', role: 'agent', content: 'Hi, I am Pipkin', timestamp: 't' }]));
  bridge.on('list_assistants', () => []);
});
afterEach(() => vi.restoreAllMocks());

function session(id: string, messages: { id: string; role: string; content: string; timestamp: string }[], state = 'collecting-name') {
  return {
    id,
    state,
    collectedInfo: { name: null, role: null, specialization: null, tone: null, language: null },
    messages,
    progress: { collected: [], pending: ['name', 'role'], percentComplete: 0, currentState: state },
    createdAt: 't',
    updatedAt: 't'
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('the guided creation store', () => {
  it('says neutrally that creation is unavailable when the core is not ready, and listens to nothing', async () => {
    bridge.on('is_creation_ready', () => false);
    const before = bridge.listenerCount('creation-message');
    const store = new CreationStore();
    await store.initialize();
    expect(store.error).toEqual({ key: 'wizard.creation.unavailableMessage' });
    expect(store.sessionId).toBeNull();
    expect(bridge.listenerCount('creation-message')).toBe(before);
  });

  it('offers Retry after a failed start, and the retry opens the session', async () => {
    bridge.on('start_creation_session', () => {
      throw { type: 'Network', data: { message: 'offline' } };
    });
    const store = new CreationStore();
    await store.initialize();
    expect(store.isReady).toBe(true);
    expect(store.error).toEqual({ text: 'offline' });
    expect(store.retry).toEqual({ kind: 'start' });
    bridge.on('start_creation_session', () => session('s1', [{ id: 'g', role: 'agent', content: 'Hi', timestamp: 't' }]));
    await store.retryLast();
    expect(store.error).toBeNull();
    expect(store.sessionId).toBe('s1');
    expect(store.shouldShowHints).toBe(true);
    store.cleanup();
  });

  it('ends a failed turn with its error and Retry sends the same text again', async () => {
    const store = new CreationStore();
    await store.initialize();
    bridge.on('send_creation_message_agent', () => {
      throw { type: 'Network', data: { message: 'model down' } };
    });
    await store.sendMessage('   ');
    expect(bridge.invoke).not.toHaveBeenCalledWith('send_creation_message_agent', expect.anything());
    await store.sendMessage('A tax helper');
    expect(store.isLoading).toBe(false);
    expect(store.error).toEqual({ text: 'model down' });
    const sent = vi.fn(() => session('s1', []));
    bridge.on('send_creation_message_agent', sent);
    await store.retryLast();
    expect(sent).toHaveBeenCalledWith({ sessionId: 's1', message: 'A tax helper' });
    store.cleanup();
  });

  it.each([
    ['past its bound', { type: 'Validation', data: { message: 'Invalid length for message: expected at most 100000, got 100001', field: 'message' } },
      'The message can be at most 100000 bytes (accented and non-Latin letters take 2 or more)'],
    ['while nobody is signed in', { type: 'Unauthorized', data: { message: 'User not authenticated' } }, 'Please sign in first']
  ])('hands a text refused at the door (%s) back to its field: no error box, no Retry', async (_, failure, reason) => {
    const store = new CreationStore();
    await store.initialize();
    bridge.on('send_creation_message_agent', () => {
      throw failure;
    });
    expect(await store.sendMessage('A tax helper')).toEqual({ returned: true, reason });
    expect([store.error, store.retry, store.isLoading]).toEqual([null, null, false]);
    store.cleanup();
  });

  it('follows only its own session and completes on the created assistant', async () => {
    const store = new CreationStore();
    await store.initialize();
    const turn = deferred<unknown>();
    bridge.on('send_creation_message_agent', () => turn.promise);
    const sending = store.sendMessage('Name it Tally');
    expect(store.isLoading).toBe(true);
    bridge.emit('creation-message', { id: 'x', role: 'agent', content: 'other', timestamp: 1, streaming: false, sessionId: 's2' });
    bridge.emit('creation-error', { message: 'other session broke', sessionId: 's2' });
    expect(store.isLoading).toBe(true);
    expect(store.error).toBeNull();
    bridge.emit('creation-message', { id: 'u1', role: 'user', content: 'Name it Tally', timestamp: 1, streaming: false, sessionId: 's1' });
    bridge.emit('creation-message', { id: 'a1', role: 'agent', content: 'Done!', timestamp: 2, streaming: false, sessionId: 's1' });
    expect(store.isLoading).toBe(false);
    bridge.emit('creation-assistant-created', { assistantId: 'as1', name: 'Tally', description: null });
    turn.resolve(session('s1', [], 'complete'));
    await sending;
    expect(store.isComplete).toBe(true);
    expect(store.createdResult).toEqual({ assistantId: 'as1', name: 'Tally', description: null });
    bridge.emit('creation-error', { message: 'no session given' });
    expect(store.error).toEqual({ text: 'no session given' });
    store.cleanup();
  });

  it('streams an answer once per frame, applies it before a failure and drops pieces after the completion', async () => {
    const store = new CreationStore();
    await store.initialize();
    const streamed = (id: string) => ({ id, role: 'agent', content: '', timestamp: 2, streaming: true, sessionId: 's1' });
    bridge.emit('creation-message', streamed('a1'));
    for (const content of ['What ', 'is its ', 'name?']) bridge.emit('creation-message-delta', { id: 'a1', content, sessionId: 's1' });
    expect(store.messages.at(-1)!.content).toBe('');
    await vi.waitFor(() => expect(store.messages.at(-1)!.content).toBe('What is its name?'));
    bridge.emit('creation-message-complete', { id: 'a1', content: 'What is its name?', sessionId: 's1' });
    bridge.emit('creation-message-delta', { id: 'a1', content: ' late', sessionId: 's1' });

    bridge.emit('creation-message', streamed('a2'));
    bridge.emit('creation-message-delta', { id: 'a2', content: 'Half', sessionId: 's1' });
    bridge.emit('creation-error', { message: 'model down', sessionId: 's1' });
    store.flush();
    expect(store.messages.slice(-2).map((m) => [m.id, m.content])).toEqual([
      ['a1', 'What is its name?'],
      ['a2', 'Half']
    ]);
    expect(store.error).toEqual({ text: 'model down' });
    store.cleanup();
  });

  it('drops a session that arrives after the clean-up of a sign-out', async () => {
    const start = deferred<unknown>();
    bridge.on('start_creation_session', () => start.promise);
    const store = new CreationStore();
    const starting = store.initialize();
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('start_creation_session', expect.anything()));
    store.cleanup();
    start.resolve(session('old', [{ id: 'g', role: 'agent', content: 'Hi', timestamp: 't' }]));
    await starting;
    expect(store.sessionId).toBeNull();
    expect(store.messages).toEqual([]);
    expect(store.isLoading).toBe(false);
  });
});
