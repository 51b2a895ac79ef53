import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { explainSupportError, SupportStore, supportErrorText } from './support.svelte';

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge.on('support_new_conversation', () => ({ id: 's1', title: null, createdAt: 't', updatedAt: 't', messageCount: 0 }));
});
afterEach(() => vi.restoreAllMocks());

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

async function started() {
  const store = new SupportStore();
  await store.initialize();
  return store;
}

describe('the support store', () => {
  it.each([
    ['complete', (emit: FakeBridge['emit']) => emit('support-message-complete', { id: 'a1', content: 'Final answer' }), null, 'Final answer'],
    // The chunk that came before the failure stays: no empty bubble is left.
    ['error', (emit: FakeBridge['emit']) => emit('support-error', { message: 'Stream error: 500' }), 'Stream error: 500', 'Final ']
  ])('keeps a %s that comes before the send answers, and the input is free again', async (_, finish, error, content) => {
    const store = await started();
    const answer = deferred<unknown>();
    bridge.on('support_send_message', () => answer.promise);
    const sending = store.sendMessage('Help me');
    await vi.waitFor(() => expect(store.streamingMessageId).toBe('pending'));
    bridge.emit('support-message-delta', { id: 'other', content: 'not ours ' });
    bridge.emit('support-message-delta', { id: 'a1', content: 'Final ' });
    finish(bridge.emit.bind(bridge));
    answer.resolve({ userMessageId: 'u1', assistantMessageId: 'a1', sessionId: 's1' });
    await sending;
    expect(store.isStreaming).toBe(false);
    expect(store.error).toBe(error);
    expect(store.messages.map((m) => [m.id, m.content])).toEqual([
      ['u1', 'Help me'],
      ['a1', content]
    ]);
    store.dispose();
  });

  it('streams only the deltas of its answer and lets the complete text win', async () => {
    const store = await started();
    bridge.on('support_send_message', () => ({ userMessageId: 'u1', assistantMessageId: 'a1', sessionId: 's1' }));
    await store.sendMessage('Hi');
    await store.sendMessage('ignored while streaming');
    bridge.emit('support-message-delta', { id: 'a1', content: 'Hel' });
    bridge.emit('support-message-delta', { id: 'zz', content: 'XX' });
    bridge.emit('support-message-delta', { id: 'a1', content: 'lo' });
    store.flush();
    expect(store.streamingContent).toBe('Hello');
    bridge.emit('support-message-complete', { id: 'a1', content: 'Hello there' });
    expect(store.messages.at(-1)?.content).toBe('Hello there');
    expect(store.messages).toHaveLength(2);
    store.dispose();
  });

  it('applies the waiting deltas before a failure keeps what had arrived', async () => {
    const store = await started();
    bridge.on('support_send_message', () => ({ userMessageId: 'u1', assistantMessageId: 'a1', sessionId: 's1' }));
    await store.sendMessage('Hi');
    for (const content of ['Part', 'ial']) bridge.emit('support-message-delta', { id: 'a1', content });
    expect(store.streamingContent).toBe('');
    bridge.emit('support-error', { message: 'Stream error: 500' });
    expect(store.messages.map((m) => [m.id, m.content])).toEqual([
      ['u1', 'Hi'],
      ['a1', 'Partial']
    ]);
    store.dispose();
  });

  const UNAUTHORIZED = { type: 'Unauthorized', data: { message: 'User not authenticated' } };
  it.each([
    ['nobody is signed in (no session yet)', 'support_new_conversation', UNAUTHORIZED, 'Please sign in to use Support Assistant.'],
    ['nobody is signed in', 'support_send_message', UNAUTHORIZED, 'Please sign in to use Support Assistant.'],
    [
      'the question is past its bound',
      'support_send_message',
      { type: 'Validation', data: { message: 'Invalid length for message: expected at most 100000, got 100001', field: 'message' } },
      'The message can be at most 100000 bytes (accented and non-Latin letters take 2 or more)'
    ],
    ['the send fails', 'support_send_message', { type: 'Network', data: { message: 'Network request failed', retryable: true } }, 'Failed to send message']
  ])('hands the question back to the field, with no bubble and no Retry, when %s', async (_what, command, failure, shown) => {
    const store = await started();
    bridge.on(command as 'support_send_message', () => {
      throw failure;
    });
    expect(await store.sendMessage('Hi')).toEqual({ returned: true, reason: null });
    expect(store.messages).toEqual([]);
    expect(supportErrorText(store.error!)).toBe(shown);
    expect([store.isStreaming, store.retryText]).toEqual([false, null]);
    store.dispose();
  });

  it('leaves no empty bubble after a failed answer and asks the same question again on Retry', async () => {
    const store = await started();
    let turn = 0;
    bridge.on('support_send_message', () => {
      turn++;
      return { userMessageId: `u${turn}`, assistantMessageId: `a${turn}`, sessionId: 's1' };
    });
    await store.sendMessage('Why?');
    bridge.emit('support-error', { message: 'Support stream error: Network request failed: connection refused' });
    expect(store.messages.map((m) => [m.id, m.content])).toEqual([['u1', 'Why?']]);
    expect([store.isStreaming, store.retryText]).toEqual([false, 'Why?']);

    await store.retry();
    expect(bridge.invoke).toHaveBeenLastCalledWith('support_send_message', { sessionId: 's1', message: 'Why?' });
    bridge.emit('support-message-complete', { id: 'a2', content: 'Because.' });
    expect(store.messages.map((m) => [m.id, m.content])).toEqual([
      ['u2', 'Why?'],
      ['a2', 'Because.']
    ]);
    expect([store.error, store.retryText]).toEqual([null, null]);
    store.dispose();
  });

  it('forgets the Retry of a failed answer in a new conversation', async () => {
    const store = await started();
    bridge.on('support_send_message', () => ({ userMessageId: 'u1', assistantMessageId: 'a1', sessionId: 's1' }));
    await store.sendMessage('Hello?');
    bridge.emit('support-error', { message: 'Stream error: 500' });
    expect(store.retryText).toBe('Hello?');
    store.newConversation();
    expect(store.retryText).toBeNull();
    store.dispose();
  });

  it.each([
    ['Support stream error: HTTP error 401: {"error":"expired"}', 'Please sign in to use Support Assistant.', true],
    ['Failed to send message', 'Failed to send message', false],
    ['Failed to persist assistant message: File operation failed: write', 'Failed to persist assistant message: File operation failed: write', false],
    // Beyond the support chat's own rules, the interface's common wording.
    ['Support stream error: Middleware request failed: error sending request for url (http://x)', "Can't reach the server — check your connection", true],
    // A server that was reached and then fell silent took too long: no connection problem.
    [
      'Support stream error: Network request failed: the server took too long: no data received for 30 seconds',
      'The server took too long to answer — try again',
      true
    ],
    // A server that was reached and then hung up failed on its side: no connection problem either.
    [
      'Support stream error: Network request failed: Request failed: error sending request for url (http://x): the server closed the connection: Empty reply from server. Please try again.',
      'Something went wrong on our end. Please try again later.',
      true
    ],
    // So did one whose answer could not be read.
    [
      'Stream error: the server sent an answer that could not be read: expected value at line 1 column 1',
      'Something went wrong on our end. Please try again later.',
      true
    ]
  ])('keeps the core text "%s" under the details of "%s"', (text, shown, detailed) => {
    const explained = explainSupportError(text);
    expect(supportErrorText(text)).toBe(shown);
    expect(explained.details).toBe(detailed ? text : null);
  });

  it.each([
    ['HTTP 401 from server', 'Please sign in to use Support Assistant.'],
    ['RateLimit exceeded', 'Too many requests. Please wait a moment and try again.'],
    ['Internal failure', 'Something went wrong on our end. Please try again later.'],
    ['network unreachable', 'Unable to connect. Please check your internet connection.'],
    ['Something odd', 'Something odd']
  ])('words "%s" as "%s"', (text, shown) => {
    expect(supportErrorText(text)).toBe(shown);
  });
});
