import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { SupportStore, supportErrorText } from './support.svelte';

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
    ['error', (emit: FakeBridge['emit']) => emit('support-error', { message: 'Stream error: 500' }), 'Stream error: 500', '']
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
    expect(store.streamingContent).toBe('Hello');
    bridge.emit('support-message-complete', { id: 'a1', content: 'Hello there' });
    expect(store.messages.at(-1)?.content).toBe('Hello there');
    expect(store.messages).toHaveLength(2);
    store.dispose();
  });

  it('removes the unconfirmed message when the send fails', async () => {
    const store = await started();
    bridge.on('support_send_message', () => {
      throw { type: 'Unauthorized', data: { message: 'User not authenticated' } };
    });
    await store.sendMessage('Hi');
    expect(store.messages).toEqual([]);
    expect(store.error).toBe('Failed to send message');
    expect(store.isStreaming).toBe(false);
    store.dispose();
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
