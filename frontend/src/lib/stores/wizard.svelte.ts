// The quality wizard's conversation with Pipkin about one assistant: its history, the answer being
// streamed, the state of the suggestions, and whether the core's wizard can answer at all. One
// store for the life of the interface; the panel lets go of it (events are then ignored) when the
// editor is left, and signing out resets it. Streamed pieces are applied once per frame (see
// FrameBatch); the other events apply the waiting ones first.

import {
  describeError,
  getErrorMessage,
  type UnlistenFn,
  analyzeAssistant,
  clearWizardHistory,
  getWizardHistory,
  getWizardSuggestionStates,
  isWizardReady,
  listenTo,
  markWizardSuggestionApplied,
  type AssistantContext,
  type WizardChatMessage,
  type WizardErrorEvent,
  type WizardMessageComplete,
  type WizardMessageDelta
} from '$lib/ipc';
import { FrameBatch } from '$lib/chat/frame-batch';
import { refusedAtTheDoor, returned, type Returned } from '$lib/chat/refusal';
import { errorSummary } from '$lib/errors/explain';
import { parseSuggestions, type Suggestion } from '$lib/components/wizard/suggestions';
import { registerUserBoundStore } from './user-bound';

export type SuggestionState = 'pending' | 'applied' | 'skipped';

/**
 * The running text after one more streamed piece. The core sends the whole text once more when the
 * model's complete answer arrives: a piece that starts with everything streamed so far is that
 * whole text, and replaces it instead of doubling it.
 */
export function nextStreamedText(soFar: string, piece: string): string {
  return isWholeText(soFar, piece) ? piece : soFar + piece;
}

function isWholeText(soFar: string, piece: string): boolean {
  return soFar !== '' && piece.startsWith(soFar);
}

export class WizardStore {
  assistantId = $state<string | null>(null);
  assistantContext = $state<AssistantContext | null>(null);
  messages = $state<WizardChatMessage[]>([]);
  isLoading = $state(false);
  streamingMessageId = $state<string | null>(null);
  streamingContent = $state('');
  error = $state<string | null>(null);
  isReady = $state(false);
  isInitializing = $state(false);
  suggestionStates = $state<Map<string, Map<string, SuggestionState>>>(new Map());

  disposed = false;
  #unsubscribe: UnlistenFn | null = null;
  /** The streamed text with the pieces that wait for the next frame (`streamingContent` lags behind). */
  #streamed = '';
  #pieces = new FrameBatch((id, text, replace) => this.#applyPieces(id, text, replace));

  get hasMessages(): boolean {
    return this.messages.length > 0;
  }

  get latestAssistantMessage(): WizardChatMessage | undefined {
    return this.messages.findLast((m) => m.role === 'assistant');
  }

  /** The suggestions of every completed answer, in message order. */
  get suggestions(): Suggestion[] {
    return this.#completedAnswers().flatMap((m) => parseSuggestions(m.content, m.id));
  }

  getSuggestionState(messageId: string, type: string): SuggestionState {
    return this.suggestionStates.get(messageId)?.get(type) ?? 'pending';
  }

  isSuggestionApplied(messageId: string, type: string): boolean {
    return this.getSuggestionState(messageId, type) === 'applied';
  }

  isSuggestionSkipped(messageId: string, type: string): boolean {
    return this.getSuggestionState(messageId, type) === 'skipped';
  }

  async initialize(assistantId: string, context: AssistantContext): Promise<void> {
    if (this.assistantId === assistantId && !this.error && this.#unsubscribe) {
      this.assistantContext = context;
      return;
    }
    if (this.isInitializing && this.assistantId === assistantId) return;

    this.isInitializing = true;
    this.cleanup();
    this.error = null;
    this.assistantId = assistantId;
    this.assistantContext = context;
    this.messages = [];
    this.suggestionStates = new Map();
    this.#endStream();
    try {
      this.isReady = await isWizardReady();
      if (!this.isReady || this.assistantId !== assistantId) return;
      this.isLoading = true;
      const history = await getWizardHistory({ assistantId });
      if (this.assistantId !== assistantId) return;
      this.messages = history;
      await this.loadSuggestionStates(history);
      await this.#subscribe(assistantId);
    } catch (error) {
      if (this.assistantId === assistantId) this.error = `Failed to initialize wizard: ${failureText(error)}`;
    } finally {
      this.isLoading = false;
      this.isInitializing = false;
    }
  }

  updateContext(context: AssistantContext): void {
    this.assistantContext = context;
  }

  /**
   * Asks about the assistant. A text the core refuses at the door (see refusal.ts) is handed back,
   * with the reason, to the field it came from; any other failure is the panel's error, and thrown.
   */
  async sendMessage(text: string): Promise<Returned | void> {
    if (!this.assistantId) throw new Error('Wizard not initialized');
    if (!this.assistantContext) throw new Error('No assistant context available');
    if (!this.isReady) throw new Error('API key not configured');
    if (this.isLoading) throw new Error('Already loading');
    if (text.trim() === '') return;
    const assistantId = this.assistantId;
    this.isLoading = true;
    this.error = null;
    try {
      await analyzeAssistant({ assistantId, assistantContext: this.assistantContext, message: text });
      if (this.assistantId === assistantId) await this.reloadAllSuggestionStates();
    } catch (error) {
      if (this.assistantId === assistantId) {
        this.isLoading = false;
        if (refusedAtTheDoor(error)) return returned(errorSummary(error));
        this.error = getErrorMessage(error) || 'Failed to send message';
      }
      throw error;
    }
  }

  async loadSuggestionStates(messages: readonly WizardChatMessage[]): Promise<void> {
    const next = new Map(this.suggestionStates);
    for (const message of messages) {
      if (message.role !== 'assistant' || message.streaming) continue;
      try {
        const states = await getWizardSuggestionStates({ messageId: message.id });
        const map = new Map<string, SuggestionState>();
        for (const s of states) map.set(s.suggestionType, s.state as SuggestionState);
        if (map.size > 0) next.set(message.id, map);
      } catch (error) {
        console.error(`Failed to load suggestion states for message ${message.id}:`, describeError(error));
      }
    }
    this.suggestionStates = next;
  }

  async reloadAllSuggestionStates(): Promise<void> {
    const answers = this.#completedAnswers();
    if (answers.length > 0) await this.loadSuggestionStates(answers);
  }

  async markSuggestionApplied(messageId: string, type: string): Promise<void> {
    try {
      await markWizardSuggestionApplied({ messageId, suggestionType: type });
    } catch (error) {
      console.error('Failed to mark suggestion as applied:', describeError(error));
      throw error;
    }
    const next = new Map(this.suggestionStates);
    const states = new Map(next.get(messageId) ?? []);
    states.set(type, 'applied');
    next.set(messageId, states);
    this.suggestionStates = next;
  }

  async markAllSuggestionsApplied(suggestions: readonly Suggestion[]): Promise<void> {
    for (const s of suggestions) await this.markSuggestionApplied(s.messageId, s.type);
  }

  async clearHistory(): Promise<void> {
    if (!this.assistantId) return;
    this.isLoading = true;
    this.error = null;
    try {
      await clearWizardHistory({ assistantId: this.assistantId });
      this.messages = [];
      this.suggestionStates = new Map();
    } catch (error) {
      this.error = 'Failed to clear history';
      throw error;
    } finally {
      this.isLoading = false;
    }
  }

  async reloadHistory(): Promise<void> {
    if (!this.assistantId) return;
    this.isLoading = true;
    this.error = null;
    try {
      this.messages = await getWizardHistory({ assistantId: this.assistantId });
    } catch (error) {
      this.error = 'Failed to reload history';
      throw error;
    } finally {
      this.isLoading = false;
    }
  }

  async checkReady(): Promise<void> {
    try {
      this.isReady = await isWizardReady();
    } catch (error) {
      console.error('Failed to check wizard readiness:', describeError(error));
      this.isReady = false;
    }
  }

  clearError(): void {
    this.error = null;
  }

  /** The panel lets go: later events are ignored until the next initialisation. */
  cleanup(): void {
    this.#pieces.flush();
    this.disposed = true;
    const unsubscribe = this.#unsubscribe;
    this.#unsubscribe = null;
    unsubscribe?.();
  }

  reset(): void {
    this.cleanup();
    this.assistantId = null;
    this.assistantContext = null;
    this.messages = [];
    this.isLoading = false;
    this.#endStream();
    this.error = null;
    this.isReady = false;
    this.isInitializing = false;
    this.suggestionStates = new Map();
  }

  // ---- events

  /** Handles one event; exposed for the store's own subscription and for tests. */
  handleMessage(message: WizardChatMessage): void {
    if (!this.#mine(message.assistantId)) return;
    this.#pieces.flush();
    const index = this.messages.findIndex((m) => m.id === message.id);
    this.messages = index >= 0 ? this.messages.with(index, message) : [...this.messages, message];
    if (message.streaming) {
      this.streamingMessageId = message.id;
      this.streamingContent = message.content;
      this.#streamed = message.content;
      this.#pieces.reopen(message.id);
    }
  }

  handleDelta(delta: WizardMessageDelta): void {
    if (!this.#mine(delta.assistantId) || this.#pieces.isClosed(delta.id)) return;
    if (isWholeText(this.#streamed, delta.content)) {
      this.#streamed = delta.content;
      this.#pieces.replace(delta.id, delta.content);
    } else {
      this.#streamed += delta.content;
      this.#pieces.add(delta.id, delta.content);
    }
  }

  /** Applies the pieces that wait for the next frame now. */
  flush(): void {
    this.#pieces.flush();
  }

  handleComplete(complete: WizardMessageComplete): void {
    if (!this.#mine(complete.assistantId)) return;
    this.#pieces.close(complete.id);
    this.messages = this.messages.map((m) =>
      m.id === complete.id ? { ...m, content: complete.content, streaming: false } : m
    );
    this.#endStream();
    this.isLoading = false;
    this.reloadAllSuggestionStates().catch((error) =>
      console.error('Failed to reload suggestion states:', describeError(error))
    );
  }

  handleError(event: WizardErrorEvent): void {
    // An error without an assistant is one the core could not place: it belongs to the open panel.
    if (event.assistantId !== undefined && !this.#mine(event.assistantId)) return;
    this.#pieces.flush();
    this.error = event.message;
    this.isLoading = false;
    this.#endStream();
  }

  #applyPieces(id: string, text: string, replace: boolean): void {
    this.streamingContent = replace ? text : this.streamingContent + text;
    const content = this.streamingContent;
    this.messages = this.messages.map((m) => (m.id === id ? { ...m, content, streaming: true } : m));
  }

  /** No answer streams: what waits is dropped (a completion or failure applied it first). */
  #endStream(): void {
    this.#pieces.clear();
    this.#streamed = '';
    this.streamingMessageId = null;
    this.streamingContent = '';
  }

  #mine(assistantId: string): boolean {
    return !this.disposed && assistantId === this.assistantId;
  }

  #completedAnswers(): WizardChatMessage[] {
    return this.messages.filter((m) => m.role === 'assistant' && !m.streaming);
  }

  async #subscribe(assistantId: string): Promise<void> {
    const cancels: UnlistenFn[] = [];
    try {
      cancels.push(await listenTo('wizard-message', (p) => this.handleMessage(p)));
      cancels.push(await listenTo('wizard-message-delta', (p) => this.handleDelta(p)));
      cancels.push(await listenTo('wizard-message-complete', (p) => this.handleComplete(p)));
      cancels.push(await listenTo('wizard-error', (p) => this.handleError(p)));
    } catch (error) {
      console.error('Failed to subscribe to wizard events:', describeError(error));
      for (const cancel of cancels) cancel();
      this.error = 'Failed to subscribe to events. Real-time updates may not work.';
      return;
    }
    if (this.assistantId !== assistantId) {
      for (const cancel of cancels) cancel();
      return;
    }
    this.#unsubscribe = () => {
      for (const cancel of cancels) {
        try {
          cancel();
        } catch (error) {
          console.error('Error unsubscribing from wizard event:', describeError(error));
        }
      }
    };
    this.disposed = false;
  }
}

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const text = getErrorMessage(error);
  if (text !== 'An unknown error occurred') return text;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export const wizardStore = new WizardStore();
registerUserBoundStore('wizard', wizardStore);
