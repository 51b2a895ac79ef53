// Records the interface receives from the core's commands, as the command wrappers hand them on.

export interface UserProfile {
  id: string;
  email: string;
  name: string | null;
  emailVerified: boolean;
  createdAt: string;
  lastLoginAt: string | null;
}

export interface ContextStrategy {
  strategy: string;
  maxContextTokens: number;
  minRecentMessages: number;
  summarizationThresholdPercent: number;
  recentMessagesToKeep: number;
}

export interface Assistant {
  id: string;
  name: string;
  description: string | null;
  promptId: string | null;
  promptVersionId: string | null;
  flowId: string | null;
  model: string;
  systemPrompt: string | null;
  temperature: number | null;
  maxTokens: number | null;
  isDefault: boolean;
  isFavorite: boolean;
  enableContextInjection: boolean;
  enableWebSearch: boolean;
  contextStrategy: ContextStrategy;
  createdAt: string;
  updatedAt: string;
  marketplaceId?: string;
  installType?: string;
  installRecordId?: string;
  marketplaceVersionNumber?: number;
}

export interface CreateAssistantInput {
  name: string;
  description?: string;
  promptId?: string;
  promptVersionId?: string;
  flowId?: string;
  model?: string;
  systemPrompt?: string;
  temperature?: number;
  maxTokens?: number;
  enableContextInjection?: boolean;
  enableWebSearch?: boolean;
}

export interface UpdateAssistantInput extends Partial<CreateAssistantInput> {
  clearPrompt?: boolean;
  clearFlow?: boolean;
}

export interface AiEnergyStatus {
  percentRemaining: number;
  isAvailable: boolean;
  resetAt: string | null;
  period: string;
}

export interface ConversationSummary {
  id: string;
  threadId: string | null;
  messageCount: number;
  hasThread: boolean;
  createdAt: string;
  updatedAt: string;
  title: string | null;
  hasStoredTitle: boolean;
  lastMessage: string | null;
  assistantId: string | null;
  assistantLocked: boolean;
  locked: boolean;
  lockedReason: string | null;
  deletedAssistantName: string | null;
}

export interface ChatMessage {
  id: string;
  role: string;
  content: string;
  timestamp?: string | number;
  [key: string]: unknown;
}

export interface ConversationDetail {
  id: string;
  title: string;
  hasStoredTitle: boolean;
  messages: ChatMessage[];
  /** Seconds since the epoch (fractional). */
  createdAt: number;
  updatedAt: number;
  assistantId: string | null;
  locked: boolean;
  lockedReason: string | null;
  deletedAssistantName: string | null;
}

export interface CreationProgress {
  collected: string[];
  pending: string[];
  percentComplete: number;
  currentState: string;
}

export interface CreationSession {
  id: string;
  state: string;
  collectedInfo: Record<string, unknown>;
  progress: CreationProgress;
  messages: ChatMessage[];
}

export interface EnhanceWizardPromptInput {
  assistantId: string;
  generatedPrompt: string;
  userIntent: string;
  domainResearch: string | null;
  conversationHistory: string | null;
  assistantPurpose: string | null;
}
