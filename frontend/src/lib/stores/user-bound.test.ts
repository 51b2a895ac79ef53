import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { listAssistants, listenTo, login, supportGetHistory } from '$lib/ipc';
import { toast } from '$lib/components/ui/notifications.svelte';
import { aiEnergyStore } from './ai-energy.svelte';
import { assistantStore } from './assistants.svelte';
import { conversationSidebarStore } from './conversation-sidebar.svelte';
import { creationStore } from './creation.svelte';
import { supportStore } from './support.svelte';
import { wizardStore } from './wizard.svelte';
import { changeUser } from './user-bound';

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

/** Whether `promise` has settled once everything that was due has run. */
async function settled(promise: Promise<unknown>): Promise<boolean> {
  let done = false;
  promise.then(
    () => (done = true),
    () => (done = true)
  );
  await new Promise((resolve) => setTimeout(resolve, 20));
  return done;
}

const assistant = { id: 'a-old', name: "Ada's secret assistant", createdAt: 't', updatedAt: 't' };
const conversation = { id: 'c-old', title: "Ada's trip", updatedAt: 't', createdAt: 't', messageCount: 2 };

describe('a change of user', () => {
  it("drops every answer, failure and event of calls and listeners started for the previous user; the account's own calls still answer", async () => {
    const answer = deferred<unknown>();
    const failure = deferred<unknown>();
    const signIn = deferred<unknown>();
    bridge.on('list_assistants', () => answer.promise);
    bridge.on('support_get_history', () => failure.promise);
    bridge.on('login', () => signIn.promise);
    const received: string[] = [];
    await listenTo('chat-message-delta', (p) => received.push(`before: ${p.content}`));
    const listing = listAssistants();
    const loading = supportGetHistory({ sessionId: 's' });
    const signingIn = login({ email: 'b@x', password: 'pw' });
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('login', expect.anything()));

    changeUser();
    await listenTo('chat-message-delta', (p) => received.push(`after: ${p.content}`));
    answer.resolve([assistant]);
    failure.reject({ type: 'Storage', data: { message: 'disk' } });
    signIn.resolve({ profile: { id: 'u-b' } });
    bridge.emit('chat-message-delta', { id: 'm', content: 'piece' });

    expect(await settled(listing)).toBe(false);
    expect(await settled(loading)).toBe(false);
    await expect(signingIn).resolves.toEqual({ profile: { id: 'u-b' } });
    expect(received).toEqual(['after: piece']);
    expect(console.error).not.toHaveBeenCalled();
  });

  // Each shared store holds something of the previous user and waits for one more answer of theirs.
  const cases: [string, () => Promise<() => void>, () => unknown, unknown][] = [
    [
      'assistants',
      async () => {
        bridge.on('list_assistants', () => [assistant]);
        await assistantStore.loadAssistants();
        const late = deferred<unknown>();
        bridge.on('list_assistants', () => late.promise);
        void assistantStore.loadAssistants();
        return () => late.resolve([assistant]);
      },
      () => [assistantStore.assistants, assistantStore.isLoading],
      [[], false]
    ],
    [
      'conversation lists',
      async () => {
        bridge.on('list_conversations', () => [conversation]);
        await conversationSidebarStore.refreshAllConversations();
        conversationSidebarStore.setSearchQuery('trip');
        const late = deferred<unknown>();
        bridge.on('list_conversations', () => late.promise);
        void conversationSidebarStore.refreshAllConversations();
        return () => late.resolve([conversation]);
      },
      () => [conversationSidebarStore.allConversations, conversationSidebarStore.searchQuery],
      [[], '']
    ],
    [
      'AI usage',
      async () => {
        bridge.on('get_ai_energy_status', () => ({ isAvailable: true, percentRemaining: 5, resetAt: 'r', period: 'p' }));
        await aiEnergyStore.refresh();
        const late = deferred<unknown>();
        bridge.on('get_ai_energy_status', () => late.promise);
        void aiEnergyStore.refresh();
        return () => late.resolve({ isAvailable: true, percentRemaining: 5, resetAt: 'r', period: 'p' });
      },
      () => aiEnergyStore.status,
      null
    ],
    [
      'support chat',
      async () => {
        bridge.on('support_new_conversation', () => ({ id: 's1' }));
        bridge.on('support_send_message', () => ({ userMessageId: 'u1', assistantMessageId: 'r1', sessionId: 's1' }));
        await supportStore.initialize();
        await supportStore.sendMessage("Ada's first question");
        bridge.emit('support-message-complete', { id: 'r1', content: "The answer to Ada" });
        const late = deferred<unknown>();
        bridge.on('support_send_message', () => late.promise);
        void supportStore.sendMessage("Ada's second question");
        return () => {
          late.resolve({ userMessageId: 'u2', assistantMessageId: 'r2', sessionId: 's1' });
          bridge.emit('support-message-delta', { id: 'r2', content: 'for Ada' });
        };
      },
      () => [supportStore.messages, supportStore.currentSessionId, supportStore.streamingMessageId, supportStore.retryText],
      [[], null, null, null]
    ],
    [
      'quality wizard',
      async () => {
        bridge.on('is_wizard_ready', () => true);
        bridge.on('get_wizard_suggestion_states', () => []);
        const late = deferred<unknown>();
        bridge.on('get_wizard_history', () => late.promise);
        void wizardStore.initialize('a-old', { name: "Ada's secret assistant", systemPrompt: "Ada's prompt", hasPrompt: false, hasFlow: false });
        await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('get_wizard_history', { assistantId: 'a-old' }));
        return () =>
          late.resolve([{ id: 'w', role: 'user', content: "Ada's question", timestamp: 't', streaming: false, assistantId: 'a-old' }]);
      },
      () => [wizardStore.messages, wizardStore.assistantContext, wizardStore.assistantId],
      [[], null, null]
    ],
    [
      'guided creation',
      async () => {
        const session = (content: string) => ({
          id: 'cs',
          state: 'greeting',
          collectedInfo: { name: "Ada's bot", role: null, specialization: null, tone: null, language: null },
          messages: [{ id: 'g', role: 'agent', content, timestamp: 't' }],
          progress: { collected: [], pending: [], percentComplete: 0, currentState: 'greeting' }
        });
        bridge.on('is_creation_ready', () => true);
        bridge.on('start_creation_session', () => session('Hello Ada'));
        await creationStore.initialize();
        const late = deferred<unknown>();
        bridge.on('send_creation_message_agent', () => late.promise);
        void creationStore.sendMessage("Ada's idea");
        return () => late.resolve(session('Go on, Ada'));
      },
      () => [creationStore.sessionId, creationStore.messages, creationStore.isLoading],
      [null, [], false]
    ],
    [
      'notifications',
      async () => {
        toast.error("Could not import Ada's secret assistant", { duration: 0 });
        return () => {};
      },
      () => toast.items,
      []
    ]
  ];

  it.each(cases)("leaves nothing of the previous user in the %s store, also from answers that land later", async (_, arrange, read, empty) => {
    const land = await arrange();
    expect(read()).not.toEqual(empty);
    changeUser();
    land();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(read()).toEqual(empty);
    supportStore.dispose();
  });
});
