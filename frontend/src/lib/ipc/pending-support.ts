// The support commands and events, called and received the way the generated contract does it.
// These calls move to the generated contract (commands.generated.ts) once the core registers the
// support commands; the names are the ones the generator writes.

import { listen, type UnlistenFn } from './bridge';
import { callCommand } from './client';

export interface SupportSessionDto {
  id: string;
  title: string | null;
  createdAt: string;
  updatedAt: string;
  messageCount: number;
}

export interface SupportMessageDto {
  id: string;
  sessionId: string;
  role: string;
  content: string;
  createdAt: string;
}

export interface SupportSendResult {
  userMessageId: string;
  assistantMessageId: string;
  sessionId: string;
}

export interface SupportSendMessageArgs {
  sessionId: string;
  message: string;
}

export interface SupportGetHistoryArgs {
  sessionId: string;
}

export interface SupportMessageDelta {
  id: string;
  content: string;
}

export interface SupportMessageComplete {
  id: string;
  content: string;
}

export interface SupportError {
  message: string;
}

export interface SupportToolActivity {
  tool: string;
  status: 'executing' | 'complete' | 'error';
  label: string;
}

export interface SupportEvents {
  'support-message-delta': SupportMessageDelta;
  'support-message-complete': SupportMessageComplete;
  'support-error': SupportError;
  'support-tool-activity': SupportToolActivity;
}

const call = callCommand as unknown as <T>(cmd: string, args?: object) => Promise<T>;

export function supportNewConversation(): Promise<SupportSessionDto> {
  return call('support_new_conversation');
}

export function supportSendMessage(args: SupportSendMessageArgs): Promise<SupportSendResult> {
  return call('support_send_message', args);
}

export function supportGetHistory(args: SupportGetHistoryArgs): Promise<SupportMessageDto[]> {
  return call('support_get_history', args);
}

export function listenToSupport<E extends keyof SupportEvents>(
  event: E,
  handler: (payload: SupportEvents[E]) => void
): Promise<UnlistenFn> {
  return listen<SupportEvents[E]>(event, (envelope) => handler(envelope.payload));
}
