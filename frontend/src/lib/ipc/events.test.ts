import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from './testing/fake-bridge';

let fake: FakeBridge;
let events: typeof import('./events');

beforeEach(async () => {
  fake = installFakeBridge();
  vi.resetModules();
  events = await import('./events');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

describe('event subscriptions', () => {
  it('registers one listener per handler given, in order, and hands each handler the payload', async () => {
    const deltas: unknown[] = [];
    const stop = await events.subscribeToCreationEvents({
      onError: () => {},
      onDelta: (p) => deltas.push(p),
      onToolResult: () => {}
    });
    expect(fake.registered).toEqual(['creation-message-delta', 'creation-error', 'creation-tool-result']);
    fake.emit('creation-message-delta', { id: 'm', content: 'Hel', sessionId: 's' });
    expect(deltas).toEqual([{ id: 'm', content: 'Hel', sessionId: 's' }]);
    stop();
    for (const name of fake.registered) expect(fake.listenerCount(name)).toBe(0);
  });

  it('registers the chat and support listeners in their fixed order', async () => {
    const h = () => {};
    await events.subscribeToChatEvents({ onToolActivity: h, onComplete: h, onDelta: h, onMessage: h });
    await events.subscribeToSupportEvents({ onToolActivity: h, onError: h, onComplete: h, onDelta: h });
    expect(fake.registered).toEqual([
      'chat-message',
      'chat-message-delta',
      'chat-message-complete',
      'chat-tool-activity',
      'support-message-delta',
      'support-message-complete',
      'support-error',
      'support-tool-activity'
    ]);
  });

  it('answers a remover that does nothing when the wizard listeners cannot be registered', async () => {
    fake.listen.mockRejectedValueOnce('bridge gone');
    const stop = await events.subscribeToWizardEvents({ onMessage: () => {} });
    expect(console.error).toHaveBeenCalledWith('Failed to subscribe to wizard events:', 'bridge gone');
    expect(() => stop()).not.toThrow();
  });

  it('keeps removing support listeners after one removal fails', async () => {
    let calls = 0;
    fake.listen.mockImplementation(async () => () => {
      calls += 1;
      if (calls === 1) throw new Error('stale');
    });
    const stop = await events.subscribeToSupportEvents({ onDelta: () => {}, onComplete: () => {}, onError: () => {} });
    stop();
    expect(calls).toBe(3);
    expect(console.warn).toHaveBeenCalledWith('Error unsubscribing from support event:', expect.any(Error));
  });

  it('lets a failed creation registration reach the caller', async () => {
    fake.listen.mockRejectedValueOnce('bridge gone');
    await expect(events.subscribeToCreationEvents({ onMessage: () => {} })).rejects.toBe('bridge gone');
  });
});
