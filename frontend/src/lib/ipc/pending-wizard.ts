// The quality wizard's commands and events, typed by hand until the core registers them: these
// calls move to the generated contract (commands.generated.ts) once it declares them, under the
// same names. They go through the same `callCommand` as the generated wrappers.

import { listen, type UnlistenFn } from './bridge';
import { callCommand } from './client';

export interface AssistantContext {
  name: string;
  description: string | null;
  systemPrompt: string | null;
  model: string | null;
  temperature: number | null;
  maxTokens: number | null;
  hasPrompt: boolean;
  hasFlow: boolean;
}

export interface WizardChatMessage {
  id: string;
  role: 'user' | 'assistant' | string;
  content: string;
  timestamp: string;
  streaming: boolean;
  assistantId: string;
}

export interface WizardSuggestionState {
  messageId: string;
  suggestionType: string;
  state: 'pending' | 'applied' | 'skipped' | string;
}

export interface AnalyzeAssistantResult {
  sessionId: string;
  userMessageId: string;
}

export interface WizardMessageDelta {
  id: string;
  content: string;
  assistantId: string;
}

export type WizardMessageComplete = WizardMessageDelta;

export interface WizardError {
  message: string;
  assistantId: string;
}

/** Calls a command the generated contract does not declare yet. */
const call = <T>(cmd: string, args?: object): Promise<T> =>
  (callCommand as unknown as (cmd: string, args?: object) => Promise<T>)(cmd, args);

export const isWizardReady = () => call<boolean>('is_wizard_ready');

export const getWizardHistory = (args: { assistantId: string }) => call<WizardChatMessage[]>('get_wizard_history', args);

export const analyzeAssistant = (args: { assistantId: string; assistantContext: AssistantContext; message: string }) =>
  call<AnalyzeAssistantResult>('analyze_assistant', args);

export const getWizardSuggestionStates = (args: { messageId: string }) =>
  call<WizardSuggestionState[]>('get_wizard_suggestion_states', args);

export const markWizardSuggestionApplied = (args: { messageId: string; suggestionType: string }) =>
  call<null>('mark_wizard_suggestion_applied', args);

export const clearWizardHistory = (args: { assistantId: string }) => call<null>('clear_wizard_history', args);

export interface WizardEvents {
  'wizard-message': WizardChatMessage;
  'wizard-message-delta': WizardMessageDelta;
  'wizard-message-complete': WizardMessageComplete;
  'wizard-error': WizardError;
}

export function listenWizardEvent<E extends keyof WizardEvents>(
  event: E,
  handler: (payload: WizardEvents[E]) => void
): Promise<UnlistenFn> {
  return listen<WizardEvents[E]>(event, (envelope) => handler(envelope.payload));
}
