// The guided creation session with Pipkin: one session for the whole interface, so that it
// survives leaving the page until it is complete, reset or cleared at sign-out. Events of another
// session never touch the state, and answers that land after a clean-up are dropped. Deltas are
// applied once per frame (see FrameBatch); the other events apply the waiting ones first.

import { tracker } from '$lib/analytics/track';
import * as api from '$lib/ipc';
import { getErrorMessage } from '$lib/ipc';
import type {
  CollectedInfoDto,
  CreatedAssistantResult,
  CreationChatMessage,
  CreationErrorEvent,
  CreationMessageComplete,
  CreationMessageDelta,
  CreationProgress,
  CreationSessionDto,
  CreationToolActivity,
  ToolExecutionResult
} from '$lib/ipc';
import { FrameBatch } from '$lib/chat/frame-batch';
import { refusedAtTheDoor, returned, isReturned, type Returned } from '$lib/chat/refusal';
import { errorSummary } from '$lib/errors/explain';
import { getLocale, type TranslationKey } from '$lib/i18n';
import { assistantStore } from './assistants.svelte';
import { registerUserBoundStore } from './user-bound';

export interface CreationMessage {
  id: string;
  role: 'agent' | 'user';
  content: string;
  timestamp: string;
  streaming: boolean;
  sessionId: string;
}

/** A text to show: a key of the tables, or a text as the core or the store words it. */
export type CreationError = { key: TranslationKey } | { text: string };

export const LOADING_GUARD_MS = 60_000;
export const TOOL_CLEAR_DELAY_MS = 500;

const emptyInfo = (): CollectedInfoDto => ({ name: null, role: null, specialization: null, tone: null, language: null });
const initialProgress = (): CreationProgress => ({ collected: [], pending: ['name', 'role'], percentComplete: 0, currentState: 'greeting' });

export class CreationStore {
  sessionId = $state<string | null>(null);
  sessionState = $state('greeting');
  messages = $state<CreationMessage[]>([]);
  collectedInfo = $state<CollectedInfoDto>(emptyInfo());
  progress = $state<CreationProgress>(initialProgress());
  streamingMessageId = $state<string | null>(null);
  streamingContent = $state('');
  isLoading = $state(false);
  error = $state<CreationError | null>(null);
  isReady = $state(false);
  isInitialized = $state(false);
  createdResult = $state<CreatedAssistantResult | null>(null);
  hintsVisible = $state(true);
  inputValue = $state('');
  toolActivity = $state<CreationToolActivity | null>(null);
  /** What Retry does: start the session again, or send the text of the failed turn again. */
  retry = $state<{ kind: 'start' } | { kind: 'send'; text: string } | null>(null);

  readonly isComplete = $derived(this.sessionState === 'complete');
  readonly shouldShowHints = $derived(
    this.hintsVisible && this.messages.some((m) => m.role === 'agent') && !this.messages.some((m) => m.role === 'user')
  );

  #unsubscribe: (() => void) | null = null;
  #guard: ReturnType<typeof setTimeout> | null = null;
  #toolTimer: ReturnType<typeof setTimeout> | null = null;
  #generation = 0;
  /** The deltas that wait for the next frame. */
  #deltas = new FrameBatch((id, text) => this.#applyDelta(id, text));

  async initialize(): Promise<void> {
    if (this.isInitialized && this.sessionId !== null) {
      if (!this.messages.some((m) => m.role === 'user')) this.hintsVisible = true;
      return;
    }
    const generation = this.#generation;
    this.isLoading = true;
    this.error = null;
    this.retry = null;
    try {
      const ready = await api.isCreationReady();
      if (generation !== this.#generation) return;
      this.isReady = ready;
      if (!ready) {
        this.error = { key: 'wizard.creation.unavailableMessage' };
        return;
      }
      await this.#subscribe(generation);
      if (generation !== this.#generation) return;
      const session = await api.startCreationSession({ locale: getLocale() });
      if (generation !== this.#generation) return;
      this.#takeSession(session);
      this.isInitialized = true;
      tracker.track('creation.started');
    } catch (error) {
      if (generation !== this.#generation) return;
      console.error('Failed to initialize creation session:', error);
      const message = getErrorMessage(error);
      this.error = { text: message || 'Failed to initialize session' };
      this.retry = { kind: 'start' };
    } finally {
      if (generation === this.#generation) this.isLoading = false;
    }
  }

  /**
   * Sends one message. A text the core refuses at the door (see refusal.ts) is handed back, with
   * the reason, to the field it came from: no error box, no Retry.
   */
  async sendMessage(text: string): Promise<Returned | void> {
    if (this.sessionId === null || text.trim() === '') return returned(null);
    const generation = this.#generation;
    const sessionId = this.sessionId;
    if (this.hintsVisible) this.hintsVisible = false;
    this.isLoading = true;
    this.error = null;
    this.retry = null;
    this.#startGuard();
    try {
      const session = await api.sendCreationMessageAgent({ sessionId, message: text });
      if (generation !== this.#generation || session.id !== this.sessionId) return;
      this.#takeSession(session);
    } catch (error) {
      if (generation !== this.#generation) return;
      console.error('[CreationStore] ❌ Failed to send message:', error);
      this.#stopGuard();
      this.isLoading = false;
      if (refusedAtTheDoor(error)) return returned(errorSummary(error));
      this.error = { text: getErrorMessage(error) || 'Failed to send message' };
      this.retry = { kind: 'send', text };
    }
  }

  /** Runs what failed again: the start of the session, or the last turn. */
  async retryLast(): Promise<void> {
    const retry = this.retry;
    if (retry === null) return;
    if (retry.kind === 'start') await this.initialize();
    // A text refused this time goes to the field, as a typed one would.
    else if (isReturned(await this.sendMessage(retry.text))) this.inputValue = retry.text;
  }

  async reset(): Promise<void> {
    this.cleanup();
    await this.initialize();
  }

  useHint(text: string): void {
    this.inputValue = text;
    this.hintsVisible = false;
  }

  clearInputValue(): void {
    this.inputValue = '';
  }

  cleanup(): void {
    this.#generation++;
    this.#deltas.clear();
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#stopGuard();
    if (this.#toolTimer !== null) clearTimeout(this.#toolTimer);
    this.#toolTimer = null;
    this.sessionId = null;
    this.sessionState = 'greeting';
    this.messages = [];
    this.collectedInfo = emptyInfo();
    this.progress = initialProgress();
    this.streamingMessageId = null;
    this.streamingContent = '';
    this.isLoading = false;
    this.error = null;
    this.isReady = false;
    this.isInitialized = false;
    this.createdResult = null;
    this.hintsVisible = true;
    this.inputValue = '';
    this.toolActivity = null;
    this.retry = null;
  }


  // ---- events

  async #subscribe(generation: number): Promise<void> {
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    const removers = await Promise.all([
      api.listenTo('creation-message', (p) => this.onMessage(p)),
      api.listenTo('creation-message-delta', (p) => this.onDelta(p)),
      api.listenTo('creation-message-complete', (p) => this.onComplete(p)),
      api.listenTo('creation-error', (p) => this.onError(p)),
      api.listenTo('creation-progress', (p) => this.onProgress(p)),
      api.listenTo('creation-assistant-created', (p) => this.onAssistantCreated(p)),
      api.listenTo('creation-tool-result', (p) => this.onToolResult(p)),
      api.listenTo('creation-tool-activity', (p) => this.onToolActivity(p))
    ]);
    const remove = () => removers.forEach((r) => r());
    if (generation !== this.#generation) {
      remove();
      return;
    }
    this.#unsubscribe = remove;
  }

  #otherSession(sessionId: string | undefined): boolean {
    return this.sessionId !== null && sessionId !== undefined && sessionId !== this.sessionId;
  }

  /** Applies the deltas that wait for the next frame now. */
  flush(): void {
    this.#deltas.flush();
  }

  onMessage(p: CreationChatMessage): void {
    if (this.sessionId !== null && p.sessionId !== this.sessionId) return;
    this.#deltas.flush();
    const message: CreationMessage = {
      id: p.id,
      role: p.role === 'user' ? 'user' : 'agent',
      content: p.content,
      timestamp: new Date(p.timestamp * 1000).toISOString(),
      streaming: p.streaming,
      sessionId: p.sessionId
    };
    const index = this.messages.findIndex((m) => m.id === p.id);
    if (index >= 0) this.messages[index] = message;
    else this.messages = [...this.messages, message];
    if (message.role === 'agent') {
      if (message.streaming) {
        this.streamingMessageId = message.id;
        this.streamingContent = message.content;
        this.#deltas.reopen(message.id);
      } else {
        this.#stopGuard();
        this.isLoading = false;
      }
    }
  }

  onDelta(p: CreationMessageDelta): void {
    if (this.#otherSession(p.sessionId)) return;
    this.#deltas.add(p.id, p.content);
  }

  onComplete(p: CreationMessageComplete): void {
    if (this.#otherSession(p.sessionId)) return;
    this.#deltas.close(p.id);
    const index = this.messages.findIndex((m) => m.id === p.id);
    if (index >= 0) this.messages[index] = { ...this.messages[index]!, content: p.content, streaming: false };
    this.streamingMessageId = null;
    this.streamingContent = '';
    this.#stopGuard();
    this.isLoading = false;
  }

  onError(p: CreationErrorEvent): void {
    if (this.#otherSession(p.sessionId)) return;
    this.#deltas.flush();
    this.error = { text: p.message };
    this.streamingMessageId = null;
    this.streamingContent = '';
    this.#stopGuard();
    this.isLoading = false;
  }

  onProgress(p: CreationProgress): void {
    this.#deltas.flush();
    this.progress = { collected: p.collected, pending: p.pending, percentComplete: p.percentComplete, currentState: p.currentState };
    tracker.track('creation.step_completed', { percentComplete: p.percentComplete, currentState: p.currentState });
  }

  onAssistantCreated(p: CreatedAssistantResult): void {
    this.#deltas.flush();
    this.createdResult = { assistantId: p.assistantId, name: p.name, description: p.description };
    this.sessionState = 'complete';
    assistantStore.loadAssistants().catch(() => {});
  }

  onToolResult(p: ToolExecutionResult): void {
    this.#deltas.flush();
    if (p.progress) {
      const q = p.progress;
      this.progress = { collected: q.collected, pending: q.pending, percentComplete: q.percentComplete, currentState: q.currentState };
    }
    if (p.createdAssistant) {
      this.createdResult = p.createdAssistant;
      this.sessionState = 'complete';
    }
  }

  onToolActivity(p: CreationToolActivity): void {
    this.#deltas.flush();
    if (this.#toolTimer !== null) clearTimeout(this.#toolTimer);
    this.#toolTimer = null;
    if (p.status === 'complete' || p.status === 'error') {
      this.#toolTimer = setTimeout(() => {
        this.#toolTimer = null;
        this.toolActivity = null;
      }, TOOL_CLEAR_DELAY_MS);
    } else {
      this.toolActivity = p;
    }
  }

  // ---- helpers

  #applyDelta(id: string, text: string): void {
    this.streamingContent += text;
    const index = this.messages.findIndex((m) => m.id === id);
    if (index >= 0) this.messages[index] = { ...this.messages[index]!, content: this.streamingContent, streaming: true };
  }

  #takeSession(session: CreationSessionDto): void {
    this.#deltas.flush();
    this.sessionId = session.id;
    this.sessionState = session.state;
    this.collectedInfo = session.collectedInfo;
    this.progress = session.progress;
    this.messages = session.messages.map((m) => ({
      id: m.id,
      role: m.role === 'user' ? 'user' : 'agent',
      content: m.content,
      timestamp: m.timestamp,
      streaming: false,
      sessionId: session.id
    }));
  }

  #startGuard(): void {
    this.#stopGuard();
    this.#guard = setTimeout(() => {
      this.#guard = null;
      if (!this.isLoading) return;
      console.warn('[CreationStore] ⏰ Loading timeout - clearing loading state');
      this.isLoading = false;
      this.error = { text: 'Request timed out. Please try again.' };
    }, LOADING_GUARD_MS);
  }

  #stopGuard(): void {
    if (this.#guard !== null) clearTimeout(this.#guard);
    this.#guard = null;
  }
}

export const creationStore = new CreationStore();
registerUserBoundStore('creation', { reset: () => creationStore.cleanup() });
