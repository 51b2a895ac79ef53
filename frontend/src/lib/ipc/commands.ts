// One wrapper per core command that the interface calls. Each sends its camelCase argument object,
// maps the result where a record is built field by field, and on failure logs one line with its
// fixed prefix and rethrows the failure unchanged (a CommandError stays the plain object it is).

import { invoke, type InvokeArgs } from './bridge';
import { isCommandError } from './errors';
import type {
  AiEnergyStatus,
  Assistant,
  ChatMessage,
  ConversationDetail,
  ConversationSummary,
  CreateAssistantInput,
  CreationSession,
  EnhanceWizardPromptInput,
  UpdateAssistantInput,
  UserProfile
} from './types';

/** The argument object without its absent members. */
function args(values: Record<string, unknown>): InvokeArgs {
  const out: InvokeArgs = {};
  for (const [key, value] of Object.entries(values)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

async function call<T>(prefix: string, cmd: string, values?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, values === undefined ? undefined : args(values));
  } catch (error) {
    console.error(prefix, error);
    throw error;
  }
}

// ---------------------------------------------------------------------------------------------
// Account

type RawRecord = Record<string, unknown>;

export function mapUserProfile(raw: RawRecord): UserProfile {
  return {
    id: raw.id as string,
    email: raw.email as string,
    name: raw.name as string | null,
    emailVerified: raw.emailVerified as boolean,
    createdAt: raw.createdAt as string,
    lastLoginAt: raw.lastLoginAt as string | null
  };
}

export async function login(email: string, password: string): Promise<UserProfile> {
  const result = await call<{ profile: RawRecord }>('Login failed:', 'login', { email, password });
  return mapUserProfile(result.profile);
}

export async function register(email: string, password: string, name?: string | null): Promise<UserProfile> {
  const result = await call<{ profile: RawRecord }>('Registration failed:', 'register', {
    email,
    password,
    name: name ?? null
  });
  return mapUserProfile(result.profile);
}

export async function logout(): Promise<void> {
  await call('Logout failed:', 'logout');
}

export async function getCurrentUser(): Promise<UserProfile | null> {
  const raw = await call<RawRecord | null>('Failed to get current user:', 'get_current_user');
  return raw === null || raw === undefined ? null : mapUserProfile(raw);
}

export async function updateProfile(name?: string | null, email?: string | null): Promise<UserProfile> {
  const raw = await call<RawRecord>('Failed to update profile:', 'update_profile', {
    name: name ?? null,
    email: email ?? null
  });
  return mapUserProfile(raw);
}

export async function changePassword(currentPassword: string, newPassword: string): Promise<void> {
  await call('Failed to change password:', 'change_password', { currentPassword, newPassword });
}

export async function forgotPassword(email: string): Promise<void> {
  await call('Forgot password request failed:', 'forgot_password', { email });
}

export async function clearUserCaches(): Promise<void> {
  await call('Failed to clear user caches:', 'clear_user_caches');
}

export async function switchUserContext(userId: string): Promise<void> {
  await call('Failed to switch user context:', 'switch_user_context', { userId });
}

export async function clearUserContext(): Promise<void> {
  await call('Failed to clear user context:', 'clear_user_context');
}

// ---------------------------------------------------------------------------------------------
// Assistants

export function mapAssistant(raw: RawRecord): Assistant {
  const strategy = (raw.contextStrategy ?? {}) as RawRecord;
  const assistant: Assistant = {
    id: raw.id as string,
    name: raw.name as string,
    description: raw.description as string | null,
    promptId: raw.promptId as string | null,
    promptVersionId: raw.promptVersionId as string | null,
    flowId: raw.flowId as string | null,
    model: raw.model as string,
    systemPrompt: raw.systemPrompt as string | null,
    temperature: raw.temperature as number | null,
    maxTokens: raw.maxTokens as number | null,
    isDefault: raw.isDefault as boolean,
    isFavorite: raw.isFavorite as boolean,
    enableContextInjection: raw.enableContextInjection as boolean,
    enableWebSearch: raw.enableWebSearch as boolean,
    contextStrategy: {
      strategy: strategy.strategy as string,
      maxContextTokens: strategy.maxContextTokens as number,
      minRecentMessages: strategy.minRecentMessages as number,
      summarizationThresholdPercent: strategy.summarizationThresholdPercent as number,
      recentMessagesToKeep: strategy.recentMessagesToKeep as number
    },
    createdAt: raw.createdAt as string,
    updatedAt: raw.updatedAt as string
  };
  for (const key of ['marketplaceId', 'installType', 'installRecordId', 'marketplaceVersionNumber'] as const) {
    if (raw[key] !== undefined) (assistant as unknown as RawRecord)[key] = raw[key];
  }
  return assistant;
}

export async function listAssistants(): Promise<Assistant[]> {
  const result = await call<unknown>('Failed to list assistants:', 'list_assistants');
  if (!Array.isArray(result)) {
    console.warn('listAssistants returned non-array value:', result);
    return [];
  }
  return result.map((raw) => mapAssistant(raw as RawRecord));
}

export async function getAssistant(id: string): Promise<Assistant | null> {
  const raw = await call<RawRecord | null>('Failed to get assistant:', 'get_assistant', { id });
  return raw === null || raw === undefined ? null : mapAssistant(raw);
}

/** The assistant's editable fields, in the order the core declares them. */
function assistantFields(input: Partial<CreateAssistantInput>): Record<string, unknown> {
  return {
    name: input.name,
    description: input.description,
    promptId: input.promptId,
    promptVersionId: input.promptVersionId,
    flowId: input.flowId,
    model: input.model,
    systemPrompt: input.systemPrompt,
    temperature: input.temperature,
    maxTokens: input.maxTokens,
    enableContextInjection: input.enableContextInjection,
    enableWebSearch: input.enableWebSearch
  };
}

export async function createAssistant(input: CreateAssistantInput): Promise<Assistant> {
  const raw = await call<RawRecord>('Failed to create assistant:', 'create_assistant', assistantFields(input));
  return mapAssistant(raw);
}

export async function updateAssistant(
  id: string,
  input: UpdateAssistantInput,
  contextStrategyType?: string
): Promise<Assistant> {
  const raw = await call<RawRecord>('Failed to update assistant:', 'update_assistant', {
    id,
    ...assistantFields(input),
    clearPrompt: input.clearPrompt,
    clearFlow: input.clearFlow,
    contextStrategyType
  });
  return mapAssistant(raw);
}

export async function deleteAssistant(id: string): Promise<void> {
  await call('Failed to delete assistant:', 'delete_assistant', { id });
}

export async function toggleAssistantFavorite(id: string): Promise<Assistant> {
  return mapAssistant(await call<RawRecord>('Failed to toggle assistant favorite:', 'toggle_assistant_favorite', { id }));
}

// ---------------------------------------------------------------------------------------------
// Marketplace: results pass through unchanged.

async function marketplace<T>(
  cmd: string,
  operation: string,
  values: Record<string, unknown>,
  calling: string,
  done: (result: T) => string
): Promise<T> {
  console.debug(`[Marketplace:API] Calling ${calling}`);
  try {
    const result = await invoke<T>(cmd, args(values));
    console.debug(`[Marketplace:API] ${done(result)}`);
    return result;
  } catch (error) {
    console.error(`[Marketplace:API] ${operation} failed:`, error);
    throw error;
  }
}

type Paged = { items?: unknown[] } & RawRecord;
const count = (result: unknown): number =>
  Array.isArray(result) ? result.length : Array.isArray((result as Paged)?.items) ? (result as Paged).items!.length : 0;

export interface BrowseRequest {
  query?: string;
  sort?: string;
  cursor?: string;
  limit?: number;
}

export const marketplaceBrowse = <T = Paged>(request: BrowseRequest) =>
  marketplace<T>('marketplace_browse', 'Browse', { ...request }, 'marketplace_browse', (r) => `Browse returned ${count(r)} items`);

export const marketplaceFeatured = <T = unknown[]>(limit?: number) =>
  marketplace<T>('marketplace_featured', 'Featured', { limit }, 'marketplace_featured', (r) => `Featured returned ${count(r)} items`);

export const marketplaceGetDetail = <T = RawRecord>(assistantId: string) =>
  marketplace<T>('marketplace_get_detail', 'Get detail', { assistantId }, `marketplace_get_detail ${assistantId}`, () => `Got detail for ${assistantId}`);

export const marketplaceSubscribe = <T extends RawRecord = RawRecord>(assistantId: string) =>
  marketplace<T>(
    'marketplace_subscribe',
    'Subscribe',
    { assistantId },
    `marketplace_subscribe ${assistantId}`,
    (r) => `Subscribed to ${assistantId} -> local ${String(r?.localAssistantId)}`
  );

export const marketplaceDetach = <T = unknown>(assistantId: string, localAssistantId: string) =>
  marketplace<T>('marketplace_detach', 'Detach', { assistantId, localAssistantId }, `marketplace_detach ${assistantId}`, () => `Detached ${assistantId}`);

export const marketplaceUpdateInstall = <T extends RawRecord = RawRecord>(assistantId: string, localAssistantId: string) =>
  marketplace<T>(
    'marketplace_update_install',
    'Update install',
    { assistantId, localAssistantId },
    `marketplace_update_install ${assistantId}`,
    (r) => `Updated install for ${assistantId} to version ${String((r?.installedVersion as RawRecord | undefined)?.versionNumber)}`
  );

export const marketplaceListInstalls = <T = Paged>(cursor?: string, limit?: number) =>
  marketplace<T>('marketplace_list_installs', 'List installs', { cursor, limit }, 'marketplace_list_installs', (r) => `Listed ${count(r)} installs`);

export const marketplaceUninstall = <T = unknown>(installRecordId: string, localAssistantId: string) =>
  marketplace<T>(
    'marketplace_uninstall',
    'Uninstall',
    { installRecordId, localAssistantId },
    `marketplace_uninstall ${installRecordId}`,
    () => `Uninstalled record ${installRecordId}`
  );

export const marketplaceCreateAssistant = <T extends RawRecord = RawRecord>(request: {
  name: string;
  description?: string;
  systemPrompt: string;
}) =>
  marketplace<T>('marketplace_create_assistant', 'Create assistant', { ...request }, 'marketplace_create_assistant', (r) => `Created assistant ${String(r?.id)}`);

export const marketplaceListMyAssistants = <T = Paged>(cursor?: string, limit?: number) =>
  marketplace<T>('marketplace_list_my_assistants', 'List my assistants', { cursor, limit }, 'marketplace_list_my_assistants', (r) => `Listed ${count(r)} of my assistants`);

export const marketplaceGetMyAssistant = <T = RawRecord>(assistantId: string) =>
  marketplace<T>('marketplace_get_my_assistant', 'Get my assistant', { assistantId }, `marketplace_get_my_assistant ${assistantId}`, () => `Got my assistant ${assistantId}`);

export const marketplaceEditMetadata = <T = unknown>(assistantId: string, changes: { name?: string; description?: string }) =>
  marketplace<T>('marketplace_edit_metadata', 'Edit metadata', { assistantId, ...changes }, `marketplace_edit_metadata ${assistantId}`, () => `Edited metadata for ${assistantId}`);

export const marketplaceEditPrompt = <T = unknown>(assistantId: string, systemPrompt: string) =>
  marketplace<T>('marketplace_edit_prompt', 'Edit prompt', { assistantId, systemPrompt }, `marketplace_edit_prompt ${assistantId}`, () => `Edited prompt for ${assistantId}`);

export const marketplaceUnpublish = <T = unknown>(assistantId: string) =>
  marketplace<T>('marketplace_unpublish', 'Unpublish', { assistantId }, `marketplace_unpublish ${assistantId}`, () => `Unpublished ${assistantId}`);

export const marketplaceRepublish = <T = unknown>(assistantId: string) =>
  marketplace<T>('marketplace_republish', 'Republish', { assistantId }, `marketplace_republish ${assistantId}`, () => `Republished ${assistantId}`);

export const marketplaceGetVersionHistory = <T = Paged>(assistantId: string, cursor?: string, limit?: number) =>
  marketplace<T>(
    'marketplace_get_version_history',
    'Get version history',
    { assistantId, cursor, limit },
    `marketplace_get_version_history ${assistantId}`,
    (r) => `Got ${count(r)} version history entries for ${assistantId}`
  );

// ---------------------------------------------------------------------------------------------
// Conversations

export async function sendMessage<T = unknown>(message: string, conversationId?: string | null): Promise<T> {
  console.debug('Sending message:', { message, conversationId });
  try {
    const result = await invoke<T>('send_message', args({ message, conversationId: conversationId ?? undefined }));
    console.log('Message sent successfully:', result);
    return result;
  } catch (error) {
    console.error('Failed to send message:', {
      errorMessage: sendFailureText(error),
      errorType: isCommandError(error) ? error.type : 'unknown',
      fullError: error
    });
    throw error;
  }
}

function sendFailureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (isCommandError(error) && error.data.message !== undefined) return String(error.data.message);
  if (typeof error === 'object' && error !== null && 'message' in error) return String((error as RawRecord).message);
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export async function createNewConversation(assistantId?: string | null): Promise<string> {
  return call<string>('Failed to create new conversation:', 'create_new_conversation', {
    assistantId: assistantId ?? undefined
  });
}

export async function getConversationHistory(conversationId: string): Promise<ChatMessage[]> {
  return call<ChatMessage[]>('Failed to get conversation history:', 'get_conversation_history', { conversationId });
}

const TITLE_LIMIT = 50;

/** The stored title, else the first user message (at most 50 characters), else "Untitled Conversation". */
export function conversationTitle(stored: string | null | undefined, messages: ChatMessage[]): string {
  if (stored) return stored;
  const first = messages.find((m) => m.role === 'user');
  if (first) {
    const text = String(first.content ?? '').trim();
    const chars = Array.from(text);
    if (chars.length <= TITLE_LIMIT) return text;
    return chars.slice(0, TITLE_LIMIT).join('').trim() + '...';
  }
  return 'Untitled Conversation';
}

const toSeconds = (rfc3339: unknown): number => Date.parse(String(rfc3339)) / 1000;

export async function getConversation(conversationId: string): Promise<ConversationDetail | null> {
  const prefix = 'Failed to get conversation:';
  try {
    const raw = await invoke<RawRecord | null>('get_conversation', { conversationId });
    if (raw === null || raw === undefined) return null;
    const messages = await invoke<ChatMessage[]>('get_conversation_history', { conversationId });
    return {
      id: raw.id as string,
      title: conversationTitle(raw.title as string | null, messages),
      hasStoredTitle: raw.hasStoredTitle as boolean,
      messages,
      createdAt: toSeconds(raw.createdAt),
      updatedAt: toSeconds(raw.updatedAt),
      assistantId: (raw.assistantId ?? null) as string | null,
      locked: raw.locked as boolean,
      lockedReason: (raw.lockedReason ?? null) as string | null,
      deletedAssistantName: (raw.deletedAssistantName ?? null) as string | null
    };
  } catch (error) {
    console.error(prefix, error);
    throw error;
  }
}

export function mapConversationSummary(raw: RawRecord): ConversationSummary {
  return {
    id: raw.id as string,
    threadId: (raw.threadId ?? null) as string | null,
    messageCount: raw.messageCount as number,
    hasThread: raw.hasThread as boolean,
    createdAt: raw.createdAt as string,
    updatedAt: raw.updatedAt as string,
    title: (raw.title ?? null) as string | null,
    hasStoredTitle: raw.hasStoredTitle as boolean,
    lastMessage: (raw.lastMessagePreview ?? null) as string | null,
    assistantId: (raw.assistantId ?? null) as string | null,
    assistantLocked: raw.assistantLocked as boolean,
    locked: raw.locked as boolean,
    lockedReason: (raw.lockedReason ?? null) as string | null,
    deletedAssistantName: (raw.deletedAssistantName ?? null) as string | null
  };
}

export async function listConversations(): Promise<ConversationSummary[]> {
  const raw = await call<RawRecord[]>('Failed to list conversations:', 'list_conversations');
  return raw.map(mapConversationSummary);
}

export async function listConversationsByAssistant(assistantId: string): Promise<ConversationSummary[]> {
  const raw = await call<RawRecord[]>('Failed to list conversations by assistant:', 'list_conversations_by_assistant', {
    assistantId
  });
  return raw.map(mapConversationSummary);
}

export async function deleteConversation(conversationId: string): Promise<void> {
  await call('Failed to delete conversation:', 'delete_conversation', { conversationId });
}

export function generateConversationTitle(conversationId: string): Promise<string> {
  return invoke<string>('generate_conversation_title', { conversationId });
}

// ---------------------------------------------------------------------------------------------
// Guided creation

export function isCreationReady(): Promise<boolean> {
  return call<boolean>('Failed to check creation readiness:', 'is_creation_ready');
}

export function startCreationSession(locale: string): Promise<CreationSession> {
  return call<CreationSession>('Failed to start creation session:', 'start_creation_session', { locale });
}

export async function sendCreationMessageAgent(sessionId: string, message: string): Promise<CreationSession> {
  console.debug('[API] sendCreationMessageAgent called:', { sessionId, message });
  console.debug('[API] Invoking send_creation_message_agent...');
  const result = await call<CreationSession>(
    '[API] Failed to send creation message (agent):',
    'send_creation_message_agent',
    { sessionId, message }
  );
  console.debug('[API] Got response from send_creation_message_agent:', result);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Quality wizard

export async function analyzeAssistant<T = { sessionId: string; userMessageId: string }>(
  assistantId: string,
  assistantContext: unknown,
  message: string
): Promise<T> {
  console.info('Analyzing assistant:', { assistantId, messageLength: message.length });
  const result = await call<T>('Failed to analyze assistant:', 'analyze_assistant', {
    assistantId,
    assistantContext,
    message
  });
  console.info('Assistant analysis started:', result);
  return result;
}

export async function getWizardHistory(assistantId: string): Promise<ChatMessage[]> {
  const messages = await call<ChatMessage[]>('Failed to get wizard history:', 'get_wizard_history', { assistantId });
  console.info(`Loaded ${messages.length} wizard messages for assistant ${assistantId}`);
  return messages;
}

export async function clearWizardHistory(assistantId: string): Promise<void> {
  await call('Failed to clear wizard history:', 'clear_wizard_history', { assistantId });
  console.info(`Wizard history cleared for assistant ${assistantId}`);
}

export async function isWizardReady(): Promise<boolean> {
  try {
    return await invoke<boolean>('is_wizard_ready');
  } catch (error) {
    console.error('Failed to check wizard readiness:', error);
    const cause = error instanceof Error ? error.message : isCommandError(error) ? error.data.message : String(error);
    throw new Error(`Wizard service check failed: ${cause}`);
  }
}

export async function markWizardSuggestionApplied(messageId: string, suggestionType: string): Promise<void> {
  await call('Failed to mark suggestion as applied:', 'mark_wizard_suggestion_applied', { messageId, suggestionType });
  console.info(`Marked suggestion ${suggestionType} in message ${messageId} as applied`);
}

export async function getWizardSuggestionStates(messageId: string): Promise<Record<string, string>> {
  const list = await call<{ suggestionType: string; state: string }[]>(
    'Failed to get suggestion states:',
    'get_wizard_suggestion_states',
    { messageId }
  );
  const states: Record<string, string> = {};
  for (const entry of list) states[entry.suggestionType] = entry.state;
  return states;
}

export async function enhanceWizardPrompt<T extends RawRecord = RawRecord>(input: EnhanceWizardPromptInput): Promise<T> {
  console.info('Enhancing prompt for assistant:', input.assistantId);
  const result = await call<T>('Failed to enhance wizard prompt:', 'enhance_wizard_prompt', {
    input: {
      assistantId: input.assistantId,
      generatedPrompt: input.generatedPrompt,
      userIntent: input.userIntent,
      domainResearch: input.domainResearch,
      conversationHistory: input.conversationHistory,
      assistantPurpose: input.assistantPurpose
    }
  });
  console.info('Prompt enhanced. Quality:', result.qualityBadge, 'Status:', result.verificationStatus);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Settings, AI usage and analytics

export async function getAiEnergyStatus(): Promise<AiEnergyStatus> {
  console.debug('[AIEnergy:API] Calling get_ai_energy_status command');
  const status = await call<AiEnergyStatus>('[AIEnergy:API] Failed to get AI Energy status:', 'get_ai_energy_status');
  console.debug('[AIEnergy:API] Success:', {
    percentRemaining: status.percentRemaining,
    resetAt: status.resetAt,
    period: status.period
  });
  return status;
}

export async function saveDisplayName(name: string | null): Promise<void> {
  await call('Failed to save display name:', 'save_display_name', { name });
}

export async function getDisplayName(): Promise<string | null> {
  try {
    return (await invoke<string | null>('get_display_name')) ?? null;
  } catch (error) {
    console.error('Failed to get display name:', error);
    return null;
  }
}

export async function saveLocale(locale: string): Promise<void> {
  await call('Failed to save locale:', 'save_locale', { locale });
}

export async function trackEvent(eventName: string, properties: Record<string, unknown> = {}): Promise<void> {
  try {
    await invoke('track_event', { request: { eventName, properties } });
  } catch (error) {
    console.debug('[Analytics] Failed to track event:', eventName, error);
  }
}

export async function flushAnalytics(): Promise<void> {
  try {
    await invoke('flush_analytics');
  } catch (error) {
    console.debug('[Analytics] Failed to flush events:', error);
  }
}
