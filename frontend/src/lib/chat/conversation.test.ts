import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { conversationSidebarStore } from '$lib/stores/conversation-sidebar.svelte';
import { toast } from '$lib/components/ui/notifications.svelte';
import { resetUserBoundStore } from '$lib/stores/user-bound';
import { ANSWER_RECHECK_MS, ConversationState, isLongAnswer, localId } from './conversation.svelte';

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(removeBridge);
beforeEach(() => {
  // Sends an earlier test left running are forgotten, as a change of user forgets them.
  resetUserBoundStore('conversations');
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

  it('keeps an empty conversation whose send runs in a view left since (its question may not be stored yet)', async () => {
    const turn = deferred<unknown>();
    bridge.on('send_message', () => turn.promise);
    const left = new ConversationState();
    const leave = await left.subscribe();
    await left.load('c1');
    const sending = left.send('Question');
    leave();
    const back = new ConversationState();
    await back.load('c1');
    back.cleanUp();
    await settle();
    expect(deletes()).toBe(0);
    turn.resolve({ messageId: 'u1', assistantMessageId: 'a1', conversationId: 'c1' });
    await sending;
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
    bridge.on('get_conversation', ({ conversationId } = {}) => ({ id: conversationId, hasStoredTitle: false, locked: false }));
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
    chat.flush();
    expect(chat.messages.map((m) => [m.id, m.content, m.streaming])).toEqual([
      [chat.messages[0]!.id, 'Hello', false],
      ['a1', 'Hi there', true]
    ]);
    chat.onToolActivity({ id: 'a1', tool: 'web_search', status: 'executing', label: 'Searching the web...' });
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

  it("draws a frame's deltas at once with one scroll, applies them before other events and drops them after completion", async () => {
    const chat = new ConversationState();
    await chat.load('c1');
    bridge.on('send_message', () => new Promise(() => {}));
    void chat.send('Write a lot');
    chat.onMessage(placeholder('a1'));
    const ticks = chat.scrollTick;
    const pieces = Array.from({ length: 2000 }, (_, i) => `${i} `);
    for (const content of pieces) chat.onDelta({ id: 'a1', content });
    expect(chat.messages[1]!.content).toBe('');
    await vi.waitFor(() => expect(chat.messages[1]!.content).toBe(pieces.join('')));
    expect(chat.scrollTick).toBe(ticks + 1);

    chat.onDelta({ id: 'a1', content: 'searching' });
    chat.onToolActivity({ id: 'a1', tool: 'web_search', status: 'error', label: 'Searching the web...' });
    expect(chat.messages[1]!.content.endsWith('searching')).toBe(true);
    chat.onComplete({ id: 'a1', content: 'Final' });
    chat.onDelta({ id: 'a1', content: ' late' });
    chat.flush();
    expect(chat.messages[1]).toMatchObject({ content: 'Final', streaming: false, failedTools: ['web_search'] });
  });

  it.each([
    ['an empty answer goes', [], false, 1],
    ['a partial answer goes too: the core kept none of it', ['Par'], false, 1],
    ['a completed answer stays: the core stored it', ['Par'], true, 2]
  ])('clears the answer of a failed turn: %s', async (_, deltas, completed, count) => {
    const chat = new ConversationState();
    await chat.load('c1');
    const turn = deferred<unknown>();
    bridge.on('send_message', () => turn.promise);
    const sending = chat.send('Hello');
    chat.onMessage(placeholder('a1'));
    for (const content of deltas) chat.onDelta({ id: 'a1', content });
    chat.onToolActivity({ id: 'a1', tool: 'x', status: 'executing', label: 'Processing...' });
    if (completed) chat.onComplete({ id: 'a1', content: 'Partly' });
    const failure = { type: 'Network', data: { message: 'stream broke' } };
    turn.reject(failure);
    await sending;
    chat.onDelta({ id: 'a1', content: ' late' });
    chat.flush();
    expect(chat.messages.map((m) => [m.role, m.content, m.streaming])).toEqual(
      [['user', 'Hello', false], ['assistant', 'Partly', false]].slice(0, count)
    );
    expect(chat.toolActivity).toBeNull();
    expect(chat.messages[0]!.status).toBe('failed');
    expect(chat.error).toEqual({ key: 'conversations.failedToSend', cause: failure });
    expect(chat.retryText).toBe('Hello');
  });

  describe('a failed turn sent again shows what the stored conversation holds', () => {
    /** How a turn of the fake core ends: its deltas, then a failure or the whole answer. */
    type Outcome = { deltas?: string[]; fail?: unknown; answer?: string };
    type Stored = { id: string; role: 'user' | 'assistant'; content: string; timestamp: number };

    /**
     * A core that keeps one conversation and plays `outcomes`, one per `send_message`, emitting the
     * chat events as the real one does. A text equal to the last stored message, a question left
     * without an answer by a failed turn, is answered where it stands instead of stored again.
     */
    function fakeCore(outcomes: Outcome[]): Stored[] {
      const stored: Stored[] = [];
      let n = 0;
      bridge.on('get_conversation_history', () => stored.map((m) => ({ ...m, streaming: false })));
      bridge.on('send_message', async ({ message } = {}) => {
        const outcome = outcomes.shift()!;
        const last = stored.at(-1);
        let user = last?.role === 'user' && last.content === message ? last : null;
        if (user === null) stored.push((user = { id: `u${++n}`, role: 'user', content: message as string, timestamp: n }));
        bridge.emit('chat-message', { ...user, streaming: false });
        const answerId = `a${++n}`;
        bridge.emit('chat-message', { ...placeholder(answerId), timestamp: n });
        for (const content of outcome.deltas ?? []) bridge.emit('chat-message-delta', { id: answerId, content });
        await settle();
        if (outcome.fail !== undefined) throw outcome.fail;
        stored.push({ id: answerId, role: 'assistant', content: outcome.answer!, timestamp: n });
        bridge.emit('chat-message-complete', { id: answerId, content: outcome.answer });
        return { messageId: user.id, assistantMessageId: answerId, conversationId: 'c1' };
      });
      return stored;
    }

    /** The conversation as a page opening it now shows it. */
    async function reopened(): Promise<string[][]> {
      const fresh = new ConversationState();
      await fresh.load('c1');
      return fresh.messages.map((m) => [m.role, m.content]);
    }
    const shown = (chat: ConversationState) => chat.messages.map((m) => [m.role, m.content]);

    const failures: [string, Outcome][] = [
      ['the model answers 500', { fail: { type: 'Internal', data: { message: 'Stream error: HTTP error 500' } } }],
      ['the stream breaks off mid-answer', { deltas: ['Half ', 'an answer'], fail: { type: 'Internal', data: { message: 'No response_id received from OpenAI' } } }]
    ];
    const resends: [string, (chat: ConversationState) => Promise<unknown>][] = [
      ['with Retry', (chat) => chat.retry()],
      ['typed again after Dismiss', (chat) => (chat.dismissError(), chat.send('Hello'))],
      ['with Retry after reopening it', async (chat) => {
        await chat.load('c1');
        expect(chat.retryText).toBe('Hello');
        await chat.retry();
      }],
      ['typed again after reopening it', async (chat) => {
        await chat.load('c1');
        chat.dismissError();
        await chat.send('Hello');
      }]
    ];

    it.each(failures.flatMap(([failure, outcome]) => resends.map(([how, resend]) => [failure, how, outcome, resend] as const)))(
      '%s, sent again %s',
      async (_, __, outcome, resend) => {
        const stored = fakeCore([outcome, { deltas: ['Full '], answer: 'Full answer' }]);
        const chat = new ConversationState();
        const unsubscribe = await chat.subscribe();
        await chat.load('c1');
        await chat.send('Hello');
        expect(chat.messages.map((m) => [m.role, m.content, m.status])).toEqual([['user', 'Hello', 'failed']]);
        expect(shown(chat)).toEqual(await reopened());
        expect(chat.retryText).toBe('Hello');

        await resend(chat);
        expect(chat.messages.map((m) => [m.role, m.content, m.status])).toEqual([
          ['user', 'Hello', 'sent'],
          ['assistant', 'Full answer', 'sent']
        ]);
        expect(shown(chat)).toEqual(await reopened());
        expect(stored.map((m) => m.content)).toEqual(['Hello', 'Full answer']);
        unsubscribe();
      }
    );

    it('retries the failed send shown, leaving an earlier failure the user let stand', async () => {
      const fail = { fail: { type: 'Internal', data: { message: 'Stream error: HTTP error 500' } } };
      fakeCore([fail, fail, { answer: 'About the second' }]);
      const chat = new ConversationState();
      const unsubscribe = await chat.subscribe();
      await chat.load('c1');
      await chat.send('First');
      chat.dismissError();
      await chat.send('Second');
      await chat.retry();
      expect(chat.messages.map((m) => [m.content, m.status])).toEqual([
        ['First', 'failed'],
        ['Second', 'sent'],
        ['About the second', 'sent']
      ]);
      expect(shown(chat)).toEqual(await reopened());
      unsubscribe();
    });
  });

  describe('opened again, a question whose turn failed reads as it did live', () => {
    const stored = (id: string, role: 'user' | 'assistant', content: string) => ({ id, role, content, timestamp: 1, streaming: false });
    const view = (chat: ConversationState) => chat.messages.map((m) => [m.role, m.content, m.status ?? '']);

    it.each([
      ['an answered question', [stored('u1', 'user', 'Hi'), stored('a1', 'assistant', 'Hello')], [['user', 'Hi', ''], ['assistant', 'Hello', '']], null],
      ['a last question without an answer', [stored('u1', 'user', 'Hi'), stored('a1', 'assistant', 'Hello'), stored('u2', 'user', 'And?')],
        [['user', 'Hi', ''], ['assistant', 'Hello', ''], ['user', 'And?', 'failed']], 'And?'],
      ['an empty conversation', [], [], null]
    ])('%s', async (_, history, shownList, retry) => {
      bridge.on('get_conversation_history', () => history);
      const chat = new ConversationState();
      await chat.load('c1');
      expect(view(chat)).toEqual(shownList);
      expect(chat.retryText).toBe(retry);
      expect(chat.error).toEqual(retry === null ? null : { key: 'conversations.failedToSend' });
    });

    it.each([
      ['answered', (turn: ReturnType<typeof deferred<unknown>>) => turn.resolve({ messageId: 'u1', assistantMessageId: 'a1', conversationId: 'c1' }),
        [stored('u1', 'user', 'Question'), stored('a1', 'assistant', 'Answer')], [['user', 'Question', ''], ['assistant', 'Answer', '']], null],
      ['failed', (turn: ReturnType<typeof deferred<unknown>>) => turn.reject({ type: 'Internal', data: { message: 'Stream error: HTTP error 500' } }),
        [stored('u1', 'user', 'Question')], [['user', 'Question', 'failed']], 'Question']
    ])('a send still running from a view left since shows as being sent, and when it has %s the view shows what is stored', async (_, end, after, shownList, retry) => {
      toast.items = [];
      const left = new ConversationState();
      const leave = await left.subscribe();
      await left.load('c1');
      const turn = deferred<unknown>();
      bridge.on('send_message', () => turn.promise);
      const sending = left.send('Question');
      leave();

      bridge.on('get_conversation_history', () => [stored('u1', 'user', 'Question')]);
      const back = new ConversationState();
      const unsubscribe = await back.subscribe();
      await back.load('c1');
      expect(view(back)).toEqual([['user', 'Question', 'sending']]);
      expect([back.sendingHere, back.retryText, back.error]).toEqual([true, null, null]);

      bridge.on('get_conversation_history', () => after);
      end(turn);
      await sending;
      await vi.waitFor(() => expect(view(back)).toEqual(shownList));
      expect([back.sendingHere, back.retryText]).toEqual([false, retry]);
      // Told in the view that shows the conversation, not as a notification besides.
      expect(toast.items).toEqual([]);
      unsubscribe();
    });
  });

  describe('a page loaded anew while the core still answers its last question', () => {
    const stored = (id: string, role: 'user' | 'assistant', content: string) => ({ id, role, content, timestamp: 1, streaming: false });
    const view = (chat: ConversationState) => chat.messages.map((m) => [m.role, m.content, m.status ?? '']);
    const calls = (cmd: string) => bridge.invoke.mock.calls.filter(([name]) => name === cmd).length;
    const question = stored('u1', 'user', 'Question');
    const answered = [question, stored('a1', 'assistant', 'Answer')];
    /** What the core says of the conversation: whether a turn of it runs, and what it stores. */
    let core: { answering: boolean; history: unknown[] };
    /** Removes the listeners of the views opened (a view that failed a test asks no more in the next). */
    let leaves: (() => void)[] = [];

    beforeEach(() => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      core = { answering: true, history: [question] };
      bridge.on('get_conversation', ({ conversationId } = {}) => ({
        id: conversationId,
        title: 'Trip',
        hasStoredTitle: true,
        locked: false,
        ...(core.answering && conversationId === 'c1' ? { answering: true } : {})
      }));
      bridge.on('get_conversation_history', ({ conversationId } = {}) => (conversationId === 'c1' ? core.history : []));
    });
    afterEach(() => {
      for (const leave of leaves) leave();
      leaves = [];
      vi.useRealTimers();
    });

    async function opened(): Promise<[ConversationState, () => void]> {
      const chat = new ConversationState();
      const leave = await chat.subscribe();
      leaves.push(leave);
      await chat.load('c1');
      return [chat, leave];
    }

    it.each([
      ['answered, told by its completion', () => bridge.emit('chat-message-complete', { id: 'a1', content: 'Answer' }), answered,
        [['user', 'Question', ''], ['assistant', 'Answer', '']], null, 0],
      ['failed, told by its error', () => bridge.emit('chat-error', { message: 'Stream error: HTTP error 500' }), [question],
        [['user', 'Question', 'failed']], 'Question', 0],
      ['answered, its completion missed', () => {}, answered, [['user', 'Question', ''], ['assistant', 'Answer', '']], null, 1]
    ])('shows the question as being sent and, once the turn has %s, what is stored', async (_, end, after, shownList, retry, rechecks) => {
      const [chat] = await opened();
      expect(view(chat)).toEqual([['user', 'Question', 'sending']]);
      expect([chat.sendingHere, chat.retryText, chat.error]).toEqual([true, null, null]);
      // The turn's own events, which name no conversation, add nothing; a check while it runs loads nothing.
      chat.onMessage(placeholder('a1'));
      chat.onDelta({ id: 'a1', content: 'Ans' });
      chat.flush();
      await vi.advanceTimersByTimeAsync(ANSWER_RECHECK_MS);
      expect(view(chat)).toEqual([['user', 'Question', 'sending']]);
      expect([calls('get_conversation'), calls('get_conversation_history')]).toEqual([2, 1]);

      core = { answering: false, history: after };
      end();
      await vi.advanceTimersByTimeAsync(rechecks * ANSWER_RECHECK_MS);
      await vi.waitFor(() => expect(view(chat)).toEqual(shownList));
      expect([chat.sendingHere, chat.retryText]).toEqual([false, retry]);
      expect(chat.error).toEqual(retry === null ? null : { key: 'conversations.failedToSend' });
      // Loaded once more, told by the event or by the one check that found the turn ended; then no more checks.
      expect([calls('get_conversation'), calls('get_conversation_history')]).toEqual([3 + rechecks, 2]);
      await vi.advanceTimersByTimeAsync(3 * ANSWER_RECHECK_MS);
      expect(calls('get_conversation')).toBe(3 + rechecks);
    });

    it('waits for a question the core has not stored yet, keeps the conversation, and shows it with its answer', async () => {
      core = { answering: true, history: [] };
      const [chat] = await opened();
      expect([view(chat), chat.sendingHere, chat.error]).toEqual([[], true, null]);
      chat.cleanUp();
      await vi.advanceTimersByTimeAsync(0);
      expect(deletes()).toBe(0);
      core = { answering: false, history: answered };
      bridge.emit('chat-message-complete', { id: 'a1', content: 'Answer' });
      await vi.waitFor(() => expect(view(chat)).toEqual([['user', 'Question', ''], ['assistant', 'Answer', '']]));
      expect(chat.sendingHere).toBe(false);
    });

    it.each([
      ['the view goes', async (_: ConversationState, leave: () => void) => leave()],
      ['another conversation opens', (chat: ConversationState) => chat.load('c2')]
    ])('asks no more once %s', async (_, away) => {
      const [chat, leave] = await opened();
      await away(chat, leave);
      const asked = calls('get_conversation');
      core = { answering: false, history: answered };
      bridge.emit('chat-message-complete', { id: 'a1', content: 'Answer' });
      await vi.advanceTimersByTimeAsync(3 * ANSWER_RECHECK_MS);
      expect(calls('get_conversation')).toBe(asked);
    });

    it('asks no more once the core refuses the conversation (signed out meanwhile)', async () => {
      await opened();
      bridge.on('get_conversation', () => {
        throw { type: 'Unauthorized', data: { message: 'User not authenticated' } };
      });
      await vi.advanceTimersByTimeAsync(ANSWER_RECHECK_MS);
      const asked = calls('get_conversation');
      await vi.advanceTimersByTimeAsync(3 * ANSWER_RECHECK_MS);
      expect(calls('get_conversation')).toBe(asked);
    });
  });

  it.each([
    [
      'past its bound',
      { type: 'Validation', data: { message: 'Invalid length for message: expected at most 100000, got 119999', field: 'message' } },
      'The message can be at most 100000 bytes (accented and non-Latin letters take 2 or more)',
      false
    ],
    ['sent while nobody is signed in', { type: 'Unauthorized', data: { message: 'User not authenticated' } }, 'Please sign in first', false],
    [
      'sent to a conversation locked since',
      { type: 'Validation', data: { message: 'Cannot send messages to a LOCKED conversation' } },
      'Cannot send messages to a LOCKED conversation',
      true
    ]
  ])('hands a text refused at the door (%s) back to the field with its reason: no message, no Retry', async (_, failure, reason, locked) => {
    const chat = new ConversationState();
    await chat.load('c1');
    bridge.on('send_message', () => {
      throw failure;
    });
    expect(await chat.send('Hello')).toEqual({ returned: true, reason });
    expect(chat.messages).toEqual([]);
    expect([chat.error, chat.retryText, chat.sendingHere, chat.locked]).toEqual([null, null, false, locked]);
  });

  it('locks only the conversation whose answer is on its way, and shows that answer again on return', async () => {
    const chat = new ConversationState();
    await chat.load('A');
    const turnA = deferred<unknown>();
    bridge.on('send_message', () => turnA.promise);
    const sendingA = chat.send('Question A');
    expect(chat.sendingHere).toBe(true);
    chat.onMessage({ id: 'uA', role: 'user', content: 'Question A', timestamp: 1, streaming: false });
    chat.onMessage(placeholder('aA'));
    chat.onDelta({ id: 'aA', content: 'Part of A' });

    // B opens while A streams: free to send, and A's text does not land in it.
    bridge.on('get_conversation_history', ({ conversationId } = {}) =>
      conversationId === 'A' ? [{ id: 'uA', role: 'user', content: 'Question A', timestamp: 1, streaming: false }] : []
    );
    await chat.load('B');
    expect(chat.sendingHere).toBe(false);
    chat.onDelta({ id: 'aA', content: ', more of A' });
    expect(chat.messages).toEqual([]);
    bridge.on('send_message', () => ({ messageId: 'uB', assistantMessageId: 'aB', conversationId: 'B' }));
    const sendingB = chat.send('Question B');
    chat.onMessage({ id: 'uB', role: 'user', content: 'Question B', timestamp: 2, streaming: false });
    chat.onMessage(placeholder('aB'));
    chat.onComplete({ id: 'aB', content: 'Answer B' });
    await sendingB;
    expect(chat.messages.map((m) => [m.role, m.content, m.status])).toEqual([
      ['user', 'Question B', 'sent'],
      ['assistant', 'Answer B', 'sent']
    ]);
    expect(chat.sendingIds).toEqual(['A']);

    // Back in A: its user message waits, the answer so far streams on, the input waits with it.
    await chat.load('A');
    expect(chat.sendingHere).toBe(true);
    expect(chat.messages.map((m) => [m.role, m.content, m.status ?? '', m.streaming])).toEqual([
      ['user', 'Question A', 'sending', false],
      ['assistant', 'Part of A, more of A', '', true]
    ]);
    chat.onComplete({ id: 'aA', content: 'Answer A' });
    turnA.resolve({ messageId: 'uA', assistantMessageId: 'aA', conversationId: 'A' });
    await sendingA;
    expect(chat.sendingIds).toEqual([]);
    expect(chat.messages.map((m) => [m.content, m.status])).toEqual([
      ['Question A', 'sent'],
      ['Answer A', 'sent']
    ]);
  });

  it('tells a failed send of a conversation left behind where the user is', async () => {
    const chat = new ConversationState();
    await chat.load('A');
    const turn = deferred<unknown>();
    bridge.on('send_message', () => turn.promise);
    const sending = chat.send('Question A');
    await chat.load('B');
    turn.reject({ type: 'Network', data: { message: 'Network request failed: Middleware request failed: error sending request', retryable: true } });
    await sending;
    expect(chat.error).toBeNull();
    expect(toast.items.at(-1)).toMatchObject({ kind: 'error', text: "Failed to send message: Can't reach the server — check your connection" });
  });

  it('keeps a failed tool marked on its answer after the answer ends', async () => {
    const chat = new ConversationState();
    await chat.load('c1');
    bridge.on('send_message', () => new Promise(() => {}));
    void chat.send('Search it');
    chat.onMessage(placeholder('a1'));
    chat.onToolActivity({ id: 'a1', tool: 'web_search', status: 'executing', label: 'Searching the web...' });
    chat.onToolActivity({ id: 'a1', tool: 'web_search', status: 'error', label: 'Searching the web...' });
    chat.onToolActivity({ id: 'a1', tool: 'web_search', status: 'complete', label: 'Searching the web...' });
    chat.onToolActivity({ id: 'other', tool: 'web_search', status: 'error', label: 'Searching the web...' });
    chat.onDelta({ id: 'a1', content: 'From memory' });
    chat.onComplete({ id: 'a1', content: 'From memory' });
    expect(chat.messages[1]).toMatchObject({ content: 'From memory', streaming: false, failedTools: ['web_search'] });

    // Opened again, the answer is marked as the core stored it; the question names no tool.
    bridge.on('get_conversation_history', () => [
      { id: 'u1', role: 'user', content: 'Search it', timestamp: 1, streaming: false },
      { id: 'a1', role: 'assistant', content: 'From memory', timestamp: 2, streaming: false, failedTools: ['web_search'] }
    ]);
    const opened = new ConversationState();
    await opened.load('c1');
    expect(opened.messages.map((m) => [m.id, m.failedTools])).toEqual([
      ['u1', undefined],
      ['a1', ['web_search']]
    ]);
  });

  it.each([
    ['before the first message', 'before'],
    ['while the first answer streams', 'streaming']
  ])("keeps the user's title when the first answer completes: renamed %s", async (_, when) => {
    let stored = false;
    bridge.on('get_conversation', ({ conversationId } = {}) => ({ id: conversationId, hasStoredTitle: stored, locked: false }));
    bridge.on('rename_conversation', ({ title } = {}) => ((stored = true), { id: 'c1', title, hasStoredTitle: true }));
    bridge.on('send_message', () => ({ messageId: 'u', assistantMessageId: 'a1', conversationId: 'c1' }));
    const chat = new ConversationState();
    await chat.load('c1');
    if (when === 'before') await chat.rename('Summer menu');
    const sending = chat.send('What shall we cook?');
    chat.onMessage(placeholder('a1'));
    chat.onDelta({ id: 'a1', content: 'Soup' });
    if (when === 'streaming') await chat.rename('Summer menu');
    chat.onComplete({ id: 'a1', content: 'Soup and salad' });
    expect(chat.titlePending).toBe(true);
    await sending;
    await vi.waitFor(() => expect(chat.titlePending).toBe(false));
    expect(chat.title).toBe('Summer menu');
    expect(bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'generate_conversation_title')).toEqual([]);
  });

  it('shows no generated title over a rename that lands while it is written', async () => {
    bridge.on('get_conversation', ({ conversationId } = {}) => ({ id: conversationId, hasStoredTitle: false, locked: false }));
    bridge.on('get_conversation_history', () => [
      { id: 'u', role: 'user', content: 'hi', timestamp: 1, streaming: false },
      { id: 'a', role: 'assistant', content: 'hello', timestamp: 2, streaming: false }
    ]);
    const generated = deferred<string>();
    bridge.on('generate_conversation_title', () => generated.promise);
    bridge.on('rename_conversation', ({ title } = {}) => ({ id: 'c1', title, hasStoredTitle: true }));
    const chat = new ConversationState();
    await chat.load('c1');
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('generate_conversation_title', { conversationId: 'c1' }));
    expect(chat.titlePending).toBe(true);
    await chat.rename('Summer menu');
    generated.resolve('Greetings');
    await vi.waitFor(() => expect(chat.titlePending).toBe(false));
    expect(chat.title).toBe('Summer menu');
  });

  it.each([
    ['with a cached list of its assistant', true, ['list_conversations', 'list_conversations_by_assistant']],
    ['without one', false, ['list_conversations']]
  ])('keeps a rename in the core and refreshes the sidebar lists %s', async (_, cached, refreshed) => {
    bridge.on('get_conversation', () => ({ id: 'c1', title: 'Trip', hasStoredTitle: true, locked: false, assistantId: 'as1' }));
    bridge.on('get_assistant', () => ({ id: 'as1', name: 'Guide' }));
    bridge.on('list_conversations_by_assistant', () => []);
    bridge.on('rename_conversation', ({ title } = {}) => ({ id: 'c1', title, assistantId: 'as1' }));
    conversationSidebarStore.reset();
    if (cached) await conversationSidebarStore.refreshCacheForAssistant('as1');
    const chat = new ConversationState();
    await chat.load('c1');
    bridge.invoke.mockClear();
    expect(await chat.rename('  Summer trip  ')).toBeNull();
    expect(chat.title).toBe('Summer trip');
    expect(bridge.invoke).toHaveBeenCalledWith('rename_conversation', { conversationId: 'c1', title: 'Summer trip' });
    await vi.waitFor(() => expect(bridge.invoke.mock.calls.map(([cmd]) => cmd).filter((c) => c !== 'rename_conversation')).toEqual(refreshed));

    const refusal = { type: 'Validation', data: { message: 'Invalid length for title: expected between 1 and 50, got 60', field: 'title' } };
    bridge.on('rename_conversation', () => {
      throw refusal;
    });
    expect(await chat.rename('x'.repeat(60))).toBe(refusal);
    expect(chat.title).toBe('Summer trip');
    expect(chat.renaming).toBe(false);
    conversationSidebarStore.reset();
  });

  it("refreshes the assistant's list too after naming a conversation", async () => {
    bridge.on('get_conversation', () => ({ id: 'c1', hasStoredTitle: false, locked: false, assistantId: 'as1' }));
    bridge.on('get_assistant', () => ({ id: 'as1', name: 'Guide' }));
    bridge.on('get_conversation_history', () => [
      { id: 'u', role: 'user', content: 'hi', timestamp: 1, streaming: false },
      { id: 'a', role: 'assistant', content: 'hello', timestamp: 2, streaming: false }
    ]);
    bridge.on('list_conversations_by_assistant', () => [{ id: 'c1', title: 'A title' }]);
    conversationSidebarStore.reset();
    await conversationSidebarStore.refreshCacheForAssistant('as1');
    const chat = new ConversationState();
    await chat.load('c1');
    await vi.waitFor(() => expect(chat.title).toBe('A title'));
    await vi.waitFor(() =>
      expect(bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'list_conversations_by_assistant')).toHaveLength(2)
    );
    conversationSidebarStore.reset();
  });

  it('marks an unknown conversation as missing and keeps nothing of the one shown before', async () => {
    const chat = new ConversationState();
    bridge.on('get_conversation_history', () => [{ id: 'm', role: 'user', content: 'hi', timestamp: 1, streaming: false }]);
    await chat.load('c1');
    expect([chat.missing, chat.messages.length]).toEqual([false, 1]);
    bridge.on('get_conversation', () => null);
    await chat.load('gone');
    expect([chat.missing, chat.messages.length, chat.title]).toEqual([true, 0, '']);
  });

  it.each([
    ['a short answer', 'Yes.', false],
    ['many lines', Array.from({ length: 13 }, (_, i) => `line ${i}`).join('\n'), true],
    ['a long paragraph', 'word '.repeat(150), true]
  ])('offers the copy button at the end of %s: %s', (_, content, long) => {
    expect(isLongAnswer(content)).toBe(long);
  });
});
