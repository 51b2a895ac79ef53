import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from './testing/fake-bridge';

let fake: FakeBridge;
let api: typeof import('./commands');

const coreAssistant = {
  id: 'a1',
  name: 'Helper',
  description: null,
  promptId: null,
  promptVersionId: null,
  flowId: null,
  model: 'gpt-4o',
  systemPrompt: 'Be brief.',
  temperature: 0.7,
  maxTokens: 2048,
  isDefault: false,
  isFavorite: true,
  enableContextInjection: true,
  enableWebSearch: false,
  contextStrategy: {
    strategy: 'sliding_window',
    maxContextTokens: 8000,
    minRecentMessages: 4,
    summarizationThresholdPercent: 80,
    recentMessagesToKeep: 10,
    extra: 'dropped'
  },
  createdAt: '2026-01-02T03:04:05Z',
  updatedAt: '2026-01-02T03:04:06Z',
  changeHash: 'not kept'
};

beforeEach(async () => {
  fake = installFakeBridge();
  vi.resetModules();
  api = await import('./commands');
  for (const level of ['error', 'warn', 'info', 'debug', 'log'] as const) {
    vi.spyOn(console, level).mockImplementation(() => {});
  }
});
afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

describe('failures', () => {
  it('logs the fixed prefix and rethrows the CommandError object unchanged', async () => {
    const error = { type: 'Unauthorized', data: { message: 'User not authenticated' } };
    fake.on('list_conversations', () => {
      throw error;
    });
    const thrown = await api.listConversations().catch((e) => e);
    expect(thrown).toBe(error);
    expect(console.error).toHaveBeenCalledWith('Failed to list conversations:', error);
  });

  it('logs a send failure with its message and type', async () => {
    const error = { type: 'Validation', data: { message: 'Message is empty', field: 'message' } };
    fake.on('send_message', () => {
      throw error;
    });
    await expect(api.sendMessage(' ', 'c1')).rejects.toBe(error);
    expect(console.error).toHaveBeenCalledWith('Failed to send message:', {
      errorMessage: 'Message is empty',
      errorType: 'Validation',
      fullError: error
    });
  });

  it('turns a failed display-name read into no name, and a failed wizard check into its own error', async () => {
    fake.on('get_display_name', () => {
      throw { type: 'Storage', data: { message: 'disk' } };
    });
    await expect(api.getDisplayName()).resolves.toBeNull();
    fake.on('is_wizard_ready', () => {
      throw { type: 'Configuration', data: { message: 'no model', field: null } };
    });
    await expect(api.isWizardReady()).rejects.toThrow('Wizard service check failed: no model');
  });
});

describe('arguments', () => {
  it('leaves absent values out and sends commands without arguments with no object', async () => {
    fake.on('create_assistant', () => coreAssistant);
    fake.on('logout', () => null);
    await api.createAssistant({ name: 'Helper', systemPrompt: 'Be brief.', temperature: 0.7 });
    await api.logout();
    expect(fake.invoke.mock.calls).toEqual([
      ['create_assistant', { name: 'Helper', systemPrompt: 'Be brief.', temperature: 0.7 }],
      ['logout']
    ]);
  });

  it('sends register and update_profile with null for a missing name or e-mail', async () => {
    const profile = { id: 'u', email: 'e@x', name: null, emailVerified: false, createdAt: 't', lastLoginAt: null };
    fake.on('register', () => ({ profile, tokens: 'never handed on' }));
    fake.on('update_profile', () => profile);
    await expect(api.register('e@x', 'pw')).resolves.toEqual(profile);
    await api.updateProfile(undefined, 'e@x');
    expect(fake.invoke.mock.calls[0][1]).toEqual({ email: 'e@x', password: 'pw', name: null });
    expect(fake.invoke.mock.calls[1][1]).toEqual({ name: null, email: 'e@x' });
  });

  it('nests the wizard prompt input and the analytics request', async () => {
    fake.on('enhance_wizard_prompt', () => ({ qualityBadge: 'A', verificationStatus: 'ok' }));
    fake.on('track_event', () => {
      throw 'offline';
    });
    const input = {
      assistantId: 'a1',
      generatedPrompt: 'p',
      userIntent: 'u',
      domainResearch: null,
      conversationHistory: null,
      assistantPurpose: 'x'
    };
    await api.enhanceWizardPrompt(input);
    await expect(api.trackEvent('navigation.page_visit', { path: '/' })).resolves.toBeUndefined();
    expect(fake.invoke.mock.calls[0]).toEqual(['enhance_wizard_prompt', { input }]);
    expect(fake.invoke.mock.calls[1]).toEqual([
      'track_event',
      { request: { eventName: 'navigation.page_visit', properties: { path: '/' } } }
    ]);
  });
});

describe('result mapping', () => {
  it('keeps the listed assistant fields only, marketplace fields when sent', async () => {
    const installed = { ...coreAssistant, id: 'a2', marketplaceId: 'm1', installType: 'subscribed', installRecordId: 'r1', marketplaceVersionNumber: 3 };
    fake.on('list_assistants', () => [coreAssistant, installed]);
    const [local, market] = await api.listAssistants();
    expect(local).not.toHaveProperty('changeHash');
    expect(local).not.toHaveProperty('marketplaceId');
    expect(Object.keys(local.contextStrategy)).toEqual([
      'strategy',
      'maxContextTokens',
      'minRecentMessages',
      'summarizationThresholdPercent',
      'recentMessagesToKeep'
    ]);
    expect(market).toMatchObject({ marketplaceId: 'm1', installType: 'subscribed', installRecordId: 'r1', marketplaceVersionNumber: 3 });
  });

  it('answers an empty list with a warning when list_assistants gives no array', async () => {
    fake.on('list_assistants', () => ({ items: [] }));
    await expect(api.listAssistants()).resolves.toEqual([]);
    expect(console.warn).toHaveBeenCalledWith('listAssistants returned non-array value:', { items: [] });
  });

  it('maps a conversation summary, renaming the last-message preview', async () => {
    fake.on('list_conversations_by_assistant', () => [
      { id: 'c1', messageCount: 2, hasThread: false, createdAt: 'a', updatedAt: 'b', hasStoredTitle: false, lastMessagePreview: 'hi', assistantLocked: false, locked: false }
    ]);
    const [summary] = await api.listConversationsByAssistant('a1');
    expect(summary).toMatchObject({ id: 'c1', lastMessage: 'hi', title: null, assistantId: null, threadId: null });
  });

  it('turns suggestion states into a map', async () => {
    fake.on('get_wizard_suggestion_states', () => [
      { suggestionType: 'system_prompt', state: 'applied' },
      { suggestionType: 'parameters', state: 'pending' }
    ]);
    await expect(api.getWizardSuggestionStates('m1')).resolves.toEqual({ system_prompt: 'applied', parameters: 'pending' });
  });
});

describe('conversation detail', () => {
  const fifty = 'x'.repeat(50);
  it.each([
    ['the stored title', 'Stored', [{ id: '1', role: 'user', content: 'hello' }], 'Stored'],
    ['a user message of exactly 50 characters', null, [{ id: '1', role: 'user', content: `  ${fifty}  ` }], fifty],
    ['a user message of 51 characters', null, [{ id: '1', role: 'user', content: fifty + 'y' }], fifty + '...'],
    ['a cut that ends in blanks', null, [{ id: '1', role: 'user', content: 'x'.repeat(48) + '   tail' }], 'x'.repeat(48) + '...'],
    ['the first user message after an assistant one', '', [{ id: '0', role: 'assistant', content: 'a' }, { id: '1', role: 'user', content: 'q' }], 'q'],
    ['no user message', null, [{ id: '0', role: 'assistant', content: 'a' }], 'Untitled Conversation']
  ])('is titled from %s', async (_, title, history, expected) => {
    fake.on('get_conversation', () => ({
      id: 'c1',
      title,
      hasStoredTitle: Boolean(title),
      createdAt: '2026-01-02T03:04:05.5Z',
      updatedAt: '2026-01-02T03:04:06Z',
      locked: false
    }));
    fake.on('get_conversation_history', () => history);
    const detail = await api.getConversation('c1');
    expect(detail!.title).toBe(expected);
    expect(detail!.messages).toEqual(history);
    expect(detail!.createdAt).toBe(Date.UTC(2026, 0, 2, 3, 4, 5, 500) / 1000);
  });

  it('answers null without asking for the history when the core has no conversation', async () => {
    fake.on('get_conversation', () => null);
    await expect(api.getConversation('gone')).resolves.toBeNull();
    expect(fake.invoke).toHaveBeenCalledTimes(1);
  });
});
