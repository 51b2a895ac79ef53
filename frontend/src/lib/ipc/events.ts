// Subscriptions to the events of the core's chats. Each function takes optional handlers, registers
// one listener per handler given (in a fixed order) and answers one function that removes them all.
// Handlers receive the event's payload.

import { listen, type UnlistenFn } from './bridge';
import type { ChatMessage, CreationProgress } from './types';

type Handler<T> = ((payload: T) => void) | undefined;

async function subscribeAll(entries: [string, Handler<never>][]): Promise<UnlistenFn[]> {
  const removers: UnlistenFn[] = [];
  for (const [name, handler] of entries) {
    if (!handler) continue;
    removers.push(await listen<never>(name, (event) => handler(event.payload)));
  }
  return removers;
}

export interface ChatMessageEvent {
  id: string;
  content: string;
  role: string;
  timestamp: string;
  streaming: boolean;
}
export interface MessageTextEvent {
  id: string;
  content: string;
}
export interface ToolActivityEvent {
  status: 'executing' | 'complete' | 'error' | string;
  label: string;
  tool?: string;
}

export interface ChatHandlers {
  onMessage?: (payload: ChatMessageEvent) => void;
  onDelta?: (payload: MessageTextEvent) => void;
  onComplete?: (payload: MessageTextEvent) => void;
  onToolActivity?: (payload: ToolActivityEvent) => void;
}

/** The four listeners of the conversation page. */
export async function subscribeToChatEvents(handlers: ChatHandlers): Promise<UnlistenFn> {
  const removers = await subscribeAll([
    ['chat-message', handlers.onMessage as Handler<never>],
    ['chat-message-delta', handlers.onDelta as Handler<never>],
    ['chat-message-complete', handlers.onComplete as Handler<never>],
    ['chat-tool-activity', handlers.onToolActivity as Handler<never>]
  ]);
  return () => removers.forEach((remove) => remove());
}

export interface CreationMessageEvent {
  id: string;
  role: string;
  content: string;
  timestamp: number;
  streaming: boolean;
  sessionId: string;
}
export interface CreationTextEvent extends MessageTextEvent {
  sessionId: string;
}
export interface CreationErrorEvent {
  message: string;
  sessionId?: string;
}
export interface CreationAssistantCreatedEvent {
  assistantId: string;
  name: string;
  description: string;
}
export interface CreationToolResultEvent {
  progress?: CreationProgress;
  createdAssistant?: CreationAssistantCreatedEvent;
}

export interface CreationHandlers {
  onMessage?: (payload: CreationMessageEvent) => void;
  onDelta?: (payload: CreationTextEvent) => void;
  onComplete?: (payload: CreationTextEvent) => void;
  onError?: (payload: CreationErrorEvent) => void;
  onProgress?: (payload: CreationProgress) => void;
  onAssistantCreated?: (payload: CreationAssistantCreatedEvent) => void;
  onToolResult?: (payload: CreationToolResultEvent) => void;
}

/** The guided creation's events; a failed registration reaches the caller. */
export async function subscribeToCreationEvents(handlers: CreationHandlers): Promise<UnlistenFn> {
  const removers = await subscribeAll([
    ['creation-message', handlers.onMessage as Handler<never>],
    ['creation-message-delta', handlers.onDelta as Handler<never>],
    ['creation-message-complete', handlers.onComplete as Handler<never>],
    ['creation-error', handlers.onError as Handler<never>],
    ['creation-progress', handlers.onProgress as Handler<never>],
    ['creation-assistant-created', handlers.onAssistantCreated as Handler<never>],
    ['creation-tool-result', handlers.onToolResult as Handler<never>]
  ]);
  return () => removers.forEach((remove) => remove());
}

/** The creation store's tool-activity listener, registered right after the others. */
export function subscribeToCreationToolActivity(handler: (payload: ToolActivityEvent) => void): Promise<UnlistenFn> {
  return listen<ToolActivityEvent>('creation-tool-activity', (event) => handler(event.payload));
}

/** Registers the listeners; when that fails, logs and answers a remover that does nothing. Each
 *  removal is guarded on its own, so one failure does not keep the others registered. */
async function guardedSubscription(
  entries: [string, Handler<never>][],
  subscribeFailure: string,
  removeFailure: string
): Promise<UnlistenFn> {
  let removers: UnlistenFn[];
  try {
    removers = await subscribeAll(entries);
  } catch (error) {
    console.error(subscribeFailure, error);
    return () => {};
  }
  return () => {
    for (const remove of removers) {
      try {
        remove();
      } catch (error) {
        console.warn(removeFailure, error);
      }
    }
  };
}

export interface WizardMessageEvent extends ChatMessage {
  streaming: boolean;
  assistantId: string;
}
export interface WizardTextEvent extends MessageTextEvent {
  assistantId: string;
}
export interface WizardErrorEvent {
  message: string;
  assistantId: string;
}

export interface WizardHandlers {
  onMessage?: (payload: WizardMessageEvent) => void;
  onDelta?: (payload: WizardTextEvent) => void;
  onComplete?: (payload: WizardTextEvent) => void;
  onError?: (payload: WizardErrorEvent) => void;
}

export function subscribeToWizardEvents(handlers: WizardHandlers): Promise<UnlistenFn> {
  return guardedSubscription(
    [
      ['wizard-message', handlers.onMessage as Handler<never>],
      ['wizard-message-delta', handlers.onDelta as Handler<never>],
      ['wizard-message-complete', handlers.onComplete as Handler<never>],
      ['wizard-error', handlers.onError as Handler<never>]
    ],
    'Failed to subscribe to wizard events:',
    'Error unsubscribing from wizard event:'
  );
}

export interface SupportHandlers {
  onDelta?: (payload: MessageTextEvent) => void;
  onComplete?: (payload: MessageTextEvent) => void;
  onError?: (payload: { message: string }) => void;
  onToolActivity?: (payload: ToolActivityEvent) => void;
}

export function subscribeToSupportEvents(handlers: SupportHandlers): Promise<UnlistenFn> {
  return guardedSubscription(
    [
      ['support-message-delta', handlers.onDelta as Handler<never>],
      ['support-message-complete', handlers.onComplete as Handler<never>],
      ['support-error', handlers.onError as Handler<never>],
      ['support-tool-activity', handlers.onToolActivity as Handler<never>]
    ],
    'Failed to subscribe to support events:',
    'Error unsubscribing from support event:'
  );
}
