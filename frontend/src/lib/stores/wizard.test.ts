import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import type { AssistantContext, WizardChatMessage } from '$lib/ipc';
import { WizardStore, nextStreamedText } from './wizard.svelte';

const context: AssistantContext = {
  name: 'Helper',
  description: null,
  systemPrompt: null,
  model: 'gpt-4o',
  temperature: 0.7,
  maxTokens: 2048,
  hasPrompt: false,
  hasFlow: false
};

const answer = (id: string, content = '', streaming = true): WizardChatMessage => ({
  id,
  role: 'assistant',
  content,
  timestamp: 1_797_156_000,
  streaming,
  assistantId: 'a1'
});

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(() => removeBridge());

async function readyStore(history: WizardChatMessage[] = []): Promise<WizardStore> {
  bridge.on('is_wizard_ready', () => true);
  bridge.on('get_wizard_history', () => history);
  bridge.on('get_wizard_suggestion_states', () => []);
  const store = new WizardStore();
  await store.initialize('a1', context);
  return store;
}

describe('the streamed text', () => {
  it.each([
    ['', 'Hello', 'Hello'],
    ['Hel', 'lo', 'Hello'],
    // The core's last delta carries the whole text: it replaces, it does not double.
    ['Hello, wor', 'Hello, world!', 'Hello, world!'],
    ['Hello', 'Hello', 'Hello'],
    // A piece that merely shares a beginning with the text is a continuation.
    ['Hello', 'He said', 'HelloHe said']
  ])('%j + %j gives %j', (soFar, piece, expected) => {
    expect(nextStreamedText(soFar, piece)).toBe(expected);
  });
});

describe('WizardStore events', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));

  it('streams an answer without doubling it when the whole text arrives as the last delta', async () => {
    const store = await readyStore();
    expect(bridge.registered.slice(-4)).toEqual([
      'wizard-message',
      'wizard-message-delta',
      'wizard-message-complete',
      'wizard-error'
    ]);
    bridge.emit('wizard-message', answer('m1'));
    for (const piece of ['Use ', 'a lower ', 'temperature.', 'Use a lower temperature.']) {
      bridge.emit('wizard-message-delta', { id: 'm1', content: piece, assistantId: 'a1' });
    }
    store.flush();
    expect(store.messages[0].content).toBe('Use a lower temperature.');
    expect(store.messages[0].streaming).toBe(true);

    bridge.emit('wizard-message-complete', { id: 'm1', content: 'Use a lower temperature!', assistantId: 'a1' });
    expect(store.messages[0]).toMatchObject({ content: 'Use a lower temperature!', streaming: false });
    expect(store.streamingMessageId).toBeNull();
    expect(store.isLoading).toBe(false);
    store.cleanup();
  });

  it('applies the waiting pieces before a failure, and drops pieces after the completion', async () => {
    const store = await readyStore();
    bridge.emit('wizard-message', answer('m1'));
    for (const piece of ['Half ', 'an answer']) bridge.emit('wizard-message-delta', { id: 'm1', content: piece, assistantId: 'a1' });
    bridge.emit('wizard-error', { message: 'Model unavailable', assistantId: 'a1' });
    expect(store.messages[0]!.content).toBe('Half an answer');

    bridge.emit('wizard-message', answer('m2'));
    bridge.emit('wizard-message-delta', { id: 'm2', content: 'Done', assistantId: 'a1' });
    bridge.emit('wizard-message-complete', { id: 'm2', content: 'Done.', assistantId: 'a1' });
    bridge.emit('wizard-message-delta', { id: 'm2', content: ' late', assistantId: 'a1' });
    store.flush();
    expect(store.messages[1]).toMatchObject({ content: 'Done.', streaming: false });
    store.cleanup();
  });

  it("ignores another assistant's events and every event once the panel let go", async () => {
    const store = await readyStore([answer('old', 'Earlier answer', false)]);
    bridge.emit('wizard-message', { ...answer('x'), assistantId: 'other' });
    bridge.emit('wizard-message-delta', { id: 'old', content: 'intruder', assistantId: 'other' });
    expect(store.messages.map((m) => [m.id, m.content])).toEqual([['old', 'Earlier answer']]);

    store.cleanup();
    expect(bridge.listenerCount('wizard-message')).toBe(0);
    store.handleMessage(answer('late'));
    expect(store.messages).toHaveLength(1);
  });

  it('ends the wait with the error event and leaves the input usable', async () => {
    const store = await readyStore();
    bridge.on('analyze_assistant', () => new Promise(() => {}));
    void store.sendMessage('How can I improve it?');
    expect(store.isLoading).toBe(true);
    bridge.emit('wizard-error', { message: 'Model unavailable', assistantId: 'a1' });
    expect(store.error).toBe('Model unavailable');
    expect(store.isLoading).toBe(false);
    store.cleanup();
  });

  it('hands a text refused at the door back to its field, and shows any other failure in the panel', async () => {
    const store = await readyStore();
    bridge.on('analyze_assistant', () => {
      throw { type: 'Validation', data: { message: 'Invalid length for message: expected at most 50000, got 50001', field: 'message' } };
    });
    expect(await store.sendMessage('How can I improve it?')).toEqual({
      returned: true,
      reason: 'The message can be at most 50000 bytes (accented and non-Latin letters take 2 or more)'
    });
    expect([store.error, store.isLoading]).toEqual([null, false]);
    const failure = { type: 'Network', data: { message: 'Network request failed' } };
    bridge.on('analyze_assistant', () => {
      throw failure;
    });
    await expect(store.sendMessage('How can I improve it?')).rejects.toBe(failure);
    expect(store.error).toBe('Network request failed');
    store.cleanup();
  });

  it('never asks for the paid prompt enhancement when an answer suggests a prompt', async () => {
    const store = await readyStore();
    bridge.emit('wizard-message', answer('m2'));
    bridge.emit('wizard-message-complete', {
      id: 'm2',
      content: '```suggested-system-prompt\nYou are precise.\n```',
      assistantId: 'a1'
    });
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('get_wizard_suggestion_states', { messageId: 'm2' }));
    expect(bridge.invoke.mock.calls.map(([cmd]) => cmd)).not.toContain('enhance_wizard_prompt');
    store.cleanup();
  });
});

describe('WizardStore initialisation', () => {
  it('stops at a wizard that is not ready, and reports a failed history with its reason', async () => {
    bridge.on('is_wizard_ready', () => false);
    const notReady = new WizardStore();
    await notReady.initialize('a1', context);
    expect(notReady.isReady).toBe(false);
    await expect(notReady.sendMessage('hi')).rejects.toThrow('API key not configured');

    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.on('is_wizard_ready', () => true);
    bridge.on('get_wizard_history', () => {
      throw { type: 'Storage', data: { message: 'database locked' } };
    });
    const failed = new WizardStore();
    await failed.initialize('a1', context);
    expect(failed.error).toBe('Failed to initialize wizard: database locked');
    expect(failed.isLoading).toBe(false);
  });
});
