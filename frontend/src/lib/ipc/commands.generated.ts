// The interface's command contract, generated from the core by tools/contract: a typed wrapper
// for every command the core registers, the records of their arguments and answers, the events
// the core emits with their payloads, and the shell's plug-in commands the interface may call.
// Do not edit: the build fails while this copy differs from what the core declares; after changing
// a command, record or event run `cmake --build <build dir> --target update-contract` and commit
// the result.

import { callCommand, listenEvent } from './client';
import type { UnlistenFn } from './bridge';

// ----------------------------------------------------------------------------------- records

export interface AIEnergyStatusDto {
  percentRemaining: number | null;
  isAvailable: boolean;
  resetAt: string;
  period: string;
}

export interface AnalyzeAssistantResponse {
  sessionId: string;
  userMessageId: string;
}

export interface AssistantContext {
  name: string;
  description?: string | null;
  systemPrompt?: string | null;
  model?: string | null;
  temperature?: number | null;
  maxTokens?: number | null;
  hasPrompt: boolean;
  hasFlow: boolean;
}

export interface AssistantResponse {
  id: string;
  name: string;
  description?: string;
  promptId?: string;
  promptVersionId?: string;
  flowId?: string;
  model?: string;
  systemPrompt?: string;
  temperature?: number;
  maxTokens?: number;
  isDefault: boolean;
  isFavorite: boolean;
  enableContextInjection: boolean;
  enableWebSearch: boolean;
  contextStrategy: ContextStrategyConfigResponse;
  marketplaceId?: string;
  installType?: string;
  installRecordId?: string;
  marketplaceVersionNumber?: number;
  createdAt: string;
  updatedAt: string;
}

export interface AuthResponseDto {
  profile: UserProfileDto;
  keychain?: string;
}

export interface BatchTestResultResponse {
  testCaseId: string;
  testCaseName: string;
  run: TestRunResponse;
}

export interface BrowseDetailDto {
  id: string;
  authorId: string;
  name: string;
  description: string | null;
  icon: string | null;
  status: string;
  installCount: number;
  isFeatured: boolean;
  isOfficial: boolean;
  averageRating: number | null;
  ratingCount: number;
  createdAt: string;
  updatedAt: string;
  author: MarketplaceAuthorDto;
  currentVersion: VersionDetailDto | null;
}

export interface BrowseListItemDto {
  id: string;
  authorId: string;
  name: string;
  description: string | null;
  icon: string | null;
  status: string;
  installCount: number;
  isFeatured: boolean;
  isOfficial: boolean;
  averageRating: number | null;
  ratingCount: number;
  createdAt: string;
  updatedAt: string;
  author: MarketplaceAuthorDto;
  currentVersion: VersionSummaryDto | null;
}

export interface BrowseListItemPage {
  items: BrowseListItemDto[];
  nextCursor: string | null;
  hasMore: boolean;
}

export interface BuilderAssistantItemDto {
  id: string;
  name: string;
  description: string | null;
  icon: string | null;
  status: string;
  installCount: number;
  isFeatured: boolean;
  isOfficial: boolean;
  averageRating: number | null;
  ratingCount: number;
  createdAt: string;
  updatedAt: string;
  currentVersion: VersionSummaryDto | null;
}

export interface BuilderAssistantPage {
  items: BuilderAssistantItemDto[];
  nextCursor: string | null;
  hasMore: boolean;
}

export interface BuilderProfileDto {
  user: BuilderUserDto;
  stats: BuilderStatsDto;
  assistants: BuilderAssistantPage;
}

export interface BuilderStatsDto {
  publishedCount: number;
  totalInstalls: number;
}

export interface BuilderUserDto {
  id: string;
  name: string;
  createdAt: string;
}

export interface ChatError {
  message: string;
}

export interface ChatMessage {
  id: string;
  content: string;
  role: string;
  timestamp: number;
  streaming: boolean;
  failedTools?: string[];
}

export interface ChatMessageComplete {
  content: string;
  id: string;
}

export interface ChatMessageDelta {
  content: string;
  id: string;
}

export interface ChatMessagePlaceholder {
  content: string;
  id: string;
  role: string;
  streaming: boolean;
  timestamp: number;
}

export interface ChatToolActivity {
  id: string;
  label: string;
  status: 'executing' | 'error' | 'complete';
  tool: string;
}

export interface CollectedInfoDto {
  name: string | null;
  role: string | null;
  specialization: string | null;
  tone: string | null;
  language: string | null;
}

export interface ContextStrategyConfigResponse {
  strategy: 'none' | 'sliding_window' | 'ai_summarization';
  maxContextTokens?: number;
  minRecentMessages: number;
  summarizationThresholdPercent: number;
  recentMessagesToKeep: number;
}

export interface ConversationResponse {
  id: string;
  threadId: string | null;
  messageCount: number;
  hasThread: boolean;
  createdAt: string;
  updatedAt: string;
  title?: string;
  hasStoredTitle: boolean;
  lastMessagePreview?: string;
  assistantId?: string;
  assistantLocked: boolean;
  locked: boolean;
  lockedReason?: string;
  deletedAssistantName?: string;
  answering?: boolean;
}

export interface CreatedAssistantResult {
  assistantId: string;
  name: string;
  description: string | null;
}

export interface CreationChatMessage {
  id: string;
  role: string;
  content: string;
  timestamp: number;
  streaming: boolean;
  sessionId: string;
}

export interface CreationErrorEvent {
  message: string;
  sessionId?: string;
}

export interface CreationMessageComplete {
  content: string;
  id: string;
  sessionId: string;
}

export interface CreationMessageDelta {
  content: string;
  id: string;
  sessionId: string;
}

export interface CreationMessageDto {
  id: string;
  role: string;
  content: string;
  timestamp: string;
}

export interface CreationMessagePlaceholder {
  content: string;
  id: string;
  role: string;
  sessionId: string;
  streaming: boolean;
  timestamp: number;
}

export interface CreationProgress {
  collected: string[];
  pending: string[];
  percentComplete: number;
  currentState: string;
}

export interface CreationSessionDto {
  id: string;
  state: string;
  collectedInfo: CollectedInfoDto;
  messages: CreationMessageDto[];
  progress: CreationProgress;
  createdAt: string;
  updatedAt: string;
}

export interface CreationToolActivity {
  label: string;
  status: string;
  tool: string;
}

export interface DetachResultDto {
  id: string;
  installType: string;
  installedVersion: VersionDetailDto;
}

export interface DimensionScoreDTO {
  dimension: string;
  score: number;
  reason: string;
}

export interface EdgeCaseDTO {
  category: string;
  scenario: string;
  recommendedHandling: string;
  severity: string;
}

export interface EnhancePromptInput {
  assistantId: string;
  generatedPrompt: string;
  userIntent: string;
  domainResearch?: string | null;
  conversationHistory: string;
  assistantPurpose: string;
}

export interface EnhancedPromptDTO {
  finalPrompt: string;
  edgeCases: EdgeCaseDTO[];
  guardrails: GuardrailSetDTO;
  qualityScore: QualityScoreDTO;
  verificationStatus: string;
  blockingAreas: string[] | null;
  qualityBadge: string;
}

export interface FlowResponse {
  id: string;
  name: string;
  description?: string;
  steps: FlowStepResponse[];
  createdAt: string;
  updatedAt: string;
}

export interface FlowStepInput {
  order: number;
  promptId: string;
  versionId?: string | null;
}

export interface FlowStepResponse {
  order: number;
  promptId: string;
  versionId?: string;
}

export interface FlushAnalyticsResult {
  accepted: number;
  rejected: number;
  hadEvents: boolean;
}

export interface GuardrailSetDTO {
  coreScope: string[];
  doNotList: string[];
  adjacentAreas: string[];
  declineTemplate: string;
}

export interface ImportResultResponse {
  success: boolean;
  assistantsImported: number;
  promptsImported: number;
  flowsImported: number;
  skipped: number;
  renamed: RenamedEntityResponse[];
  errors: string[];
}

export interface ImportValidationResponse {
  isValid: boolean;
  errors: string[];
  warnings: string[];
  assistantConflicts: string[];
  promptConflicts: string[];
  flowConflicts: string[];
}

export interface InstallAssistantInfoDto {
  id: string;
  name: string;
  description: string | null;
  status: string;
  isOfficial: boolean;
  isFeatured: boolean;
  installCount: number;
  averageRating: number | null;
  ratingCount: number;
  author: MarketplaceAuthorDto;
  currentVersion: VersionSummaryDto | null;
}

export interface InstallListItemDto {
  id: string;
  assistantId: string;
  installType: string;
  installedAt: string;
  assistant: InstallAssistantInfoDto;
  installedVersion: VersionSummaryDto;
  hasUpdate: boolean;
}

export interface InstallListItemPage {
  items: InstallListItemDto[];
  nextCursor: string | null;
  hasMore: boolean;
}

export interface InstallResultDto {
  id: string;
  assistantId: string;
  installType: string;
  localAssistantId: string;
  installedVersion: VersionDetailDto;
}

export interface KeychainNoticeDto {
  keychain: string;
}

export interface MarketplaceAuthorDto {
  id: string;
  name: string | null;
}

export interface MarketplaceAuthorWithEmailDto {
  id: string;
  name: string | null;
  email: string;
}

export interface MarketplaceMessageDto {
  message: string;
}

export interface MessageResponse {
  messageId: string;
  assistantMessageId: string;
  conversationId: string;
}

export interface MyAssistantCurrentVersionDto {
  versionNumber: number;
  review: MyAssistantReviewDto | null;
}

export interface MyAssistantDetailDto {
  id: string;
  name: string;
  description: string | null;
  icon: string | null;
  status: string;
  installCount: number;
  isFeatured: boolean;
  isOfficial: boolean;
  averageRating: number | null;
  ratingCount: number;
  suspensionReason: string | null;
  createdAt: string;
  updatedAt: string;
  currentVersion: VersionDetailDto | null;
  pendingVersion: VersionDetailDto | null;
  author: MarketplaceAuthorWithEmailDto;
}

export interface MyAssistantListItemDto {
  id: string;
  name: string;
  description: string | null;
  icon: string | null;
  status: string;
  installCount: number;
  isFeatured: boolean;
  isOfficial: boolean;
  averageRating: number | null;
  ratingCount: number;
  createdAt: string;
  updatedAt: string;
  currentVersion: MyAssistantCurrentVersionDto | null;
}

export interface MyAssistantListItemPage {
  items: MyAssistantListItemDto[];
  nextCursor: string | null;
  hasMore: boolean;
}

export interface MyAssistantReviewDto {
  verdict: string;
}

export interface PromptResponse {
  id: string;
  name: string;
  description?: string;
  createdAt: string;
  updatedAt: string;
}

export interface PromptVersionResponse {
  id: string;
  promptId: string;
  versionNumber: number;
  content: string;
  createdAt: string;
  changeHash?: string;
}

export interface QualityScoreDTO {
  overallScore: number;
  passes: boolean;
  dimensions: DimensionScoreDTO[];
}

export interface RefinementChatMessage {
  id: string;
  role: string;
  content: string;
  timestamp: number;
  streaming: boolean;
}

export interface RefinementErrorEvent {
  message: string;
}

export interface RefinementMessageComplete {
  content: string;
  id: string;
}

export interface RefinementMessageDelta {
  content: string;
  id: string;
}

export interface RefinementMessagePlaceholder {
  content: string;
  id: string;
  role: string;
  streaming: boolean;
  timestamp: number;
}

export interface RenamedEntityResponse {
  entityType: string;
  originalName: string;
  newName: string;
}

export interface SettingsExport {
  prompt_id: string | null;
  assistant_id: string | null;
  model: string | null;
  system_prompt: string | null;
  temperature: number | null;
  max_tokens: number | null;
  updated_at: string;
  change_hash: string | null;
  version: number;
}

export interface SettingsExportInput {
  prompt_id?: string | null;
  assistant_id?: string | null;
  model?: string | null;
  system_prompt?: string | null;
  temperature?: number | null;
  max_tokens?: number | null;
  updated_at: string;
  change_hash?: string | null;
  version: number;
}

export interface SettingsResponse {
  hasAssistantId: boolean;
  isComplete: boolean;
  hasPromptId?: boolean;
  model?: string;
  systemPrompt?: string;
  temperature?: number;
  maxTokens?: number;
  showTestPanels: boolean;
  displayName?: string;
  locale?: string;
  updatedAt: string;
  changeHash?: string;
}

export interface SuggestionStateDTO {
  messageId: string;
  suggestionType: string;
  state: string;
}

export interface SupportError {
  message: string;
}

export interface SupportMessageComplete {
  content: string;
  id: string;
}

export interface SupportMessageDelta {
  content: string;
  id: string;
}

export interface SupportMessageDto {
  id: string;
  sessionId: string;
  role: 'user' | 'assistant' | 'system';
  content: string;
  createdAt: string;
}

export interface SupportSendMessageResponse {
  userMessageId: string;
  assistantMessageId: string;
  sessionId: string;
}

export interface SupportSessionDto {
  id: string;
  title: string | null;
  createdAt: string;
  updatedAt: string;
  messageCount: number;
}

export interface SupportToolActivity {
  id: string;
  label: string;
  status: 'executing' | 'error' | 'complete';
  tool: string;
}

export interface SyncStatsResponse {
  pushed: number;
  pulled: number;
  conflicts: number;
  durationMs: number;
}

export interface SyncStatusResponse {
  available: boolean;
  signedIn: boolean;
  lastSyncTime?: string;
  pendingCount: number;
}

export interface TestCaseResponse {
  id: string;
  name: string;
  description?: string;
  promptId?: string;
  flowId?: string;
  inputContext: string;
  expectedBehavior: string;
  mockResponse: string;
  createdAt: string;
}

export interface TestRunResponse {
  id: string;
  testCaseId: string;
  status: string;
  actualOutput: string;
  executedAt: string;
  durationMs: number;
}

export interface ToolExecutionResult {
  callId: string;
  toolType: string;
  success: boolean;
  message: string | null;
  progress: CreationProgress | null;
  createdAssistant: CreatedAssistantResult | null;
}

export interface TrackEventRequest {
  eventName: string;
  properties?: unknown;
}

export interface UpdateCollectedInfoInput {
  name?: string | null;
  role?: string | null;
  specialization?: string | null;
  tone?: string | null;
  language?: string | null;
}

export interface UpdateInstallResultDto {
  installedVersion: VersionDetailDto;
  previousSystemPrompt: string | null;
}

export interface UserProfileDto {
  id: string;
  email: string;
  name?: string;
  emailVerified: boolean;
  createdAt: string;
  lastLoginAt?: string;
  offline?: boolean;
}

export interface VersionDetailDto {
  id: string;
  versionNumber: number;
  systemPrompt: string;
  createdAt: string;
}

export interface VersionHistoryItemDto {
  id: string;
  versionNumber: number;
  systemPrompt: string;
  createdAt: string;
  review: VersionReviewDto | null;
}

export interface VersionHistoryPage {
  items: VersionHistoryItemDto[];
  nextCursor: string | null;
  hasMore: boolean;
}

export interface VersionReviewDto {
  verdict: string;
  confidence: number | null;
  reasoning: string | null;
  rejectionReason: string | null;
  reviewedAt: string;
}

export interface VersionSummaryDto {
  versionNumber: number;
  createdAt: string;
}

export interface WizardChatMessage {
  id: string;
  role: string;
  content: string;
  timestamp: number;
  streaming: boolean;
  assistantId: string;
}

export interface WizardErrorEvent {
  assistantId?: string;
  message: string;
}

export interface WizardMessageComplete {
  assistantId: string;
  content: string;
  id: string;
}

export interface WizardMessageDelta {
  assistantId: string;
  content: string;
  id: string;
}

export interface WizardMessagePlaceholder {
  assistantId: string;
  content: string;
  id: string;
  role: string;
  streaming: boolean;
  timestamp: number;
}

// ---------------------------------------------------------------------------------- commands

export interface AnalyzeAssistantArgs {
  assistantId: string;
  assistantContext: AssistantContext;
  message: string;
}

export interface AnalyzePromptArgs {
  promptId: string;
  promptContent: string;
  message: string;
}

export interface AssistantNameExistsArgs {
  name: string;
  excludeId?: string | null;
}

export interface CancelCreationSessionArgs {
  sessionId: string;
}

export interface ChangePasswordArgs {
  currentPassword: string;
  newPassword: string;
}

export interface ClearConversationArgs {
  conversationId: string;
}

export interface ClearRefinementHistoryArgs {
  promptId: string;
}

export interface ClearWizardHistoryArgs {
  assistantId: string;
}

export interface CreateAssistantArgs {
  name: string;
  description?: string | null;
  promptId?: string | null;
  promptVersionId?: string | null;
  flowId?: string | null;
  model?: string | null;
  systemPrompt?: string | null;
  temperature?: number | null;
  maxTokens?: number | null;
  enableWebSearch?: boolean | null;
}

export interface CreateFlowArgs {
  name: string;
  description?: string | null;
  steps: FlowStepInput[];
}

export interface CreateNewConversationArgs {
  assistantId?: string | null;
}

export interface CreatePromptArgs {
  name: string;
  description?: string | null;
  initialContent: string;
}

export interface CreateTestCaseForFlowArgs {
  name: string;
  description?: string | null;
  flowId: string;
  inputContext: string;
  expectedBehavior: string;
  mockResponse: string;
}

export interface CreateTestCaseForPromptArgs {
  name: string;
  description?: string | null;
  promptId: string;
  inputContext: string;
  expectedBehavior: string;
  mockResponse: string;
}

export interface CreateVersionArgs {
  promptId: string;
  content: string;
}

export interface DeleteAssistantArgs {
  id: string;
}

export interface DeleteConversationArgs {
  conversationId: string;
}

export interface DeleteFlowArgs {
  id: string;
}

export interface DeletePromptArgs {
  id: string;
}

export interface DeleteTestCaseArgs {
  id: string;
}

export interface EnhanceWizardPromptArgs {
  input: EnhancePromptInput;
}

export interface ExecuteImportArgs {
  content: string;
  resolution: string;
}

export interface ExportAssistantArgs {
  assistantId: string;
}

export interface ExportToAdvancedModeArgs {
  sessionId: string;
}

export interface FinalizeCreationArgs {
  sessionId: string;
}

export interface FindAssistantsByFlowArgs {
  flowId: string;
}

export interface FindAssistantsByPromptArgs {
  promptId: string;
}

export interface FindFlowsUsingPromptArgs {
  promptId: string;
}

export interface FindTestCasesByFlowArgs {
  flowId: string;
}

export interface FindTestCasesByPromptArgs {
  promptId: string;
}

export interface FlowNameExistsArgs {
  name: string;
  excludeId?: string | null;
}

export interface ForgotPasswordArgs {
  email: string;
}

export interface GenerateConversationTitleArgs {
  conversationId: string;
}

export interface GetAssistantArgs {
  id: string;
}

export interface GetConversationArgs {
  conversationId: string;
}

export interface GetConversationHistoryArgs {
  conversationId?: string | null;
}

export interface GetCreationProgressArgs {
  sessionId: string;
}

export interface GetCreationSessionArgs {
  sessionId: string;
}

export interface GetFlowArgs {
  id: string;
}

export interface GetLatestTestRunArgs {
  testCaseId: string;
}

export interface GetLatestVersionArgs {
  promptId: string;
}

export interface GetPromptArgs {
  id: string;
}

export interface GetPromptVersionsArgs {
  promptId: string;
}

export interface GetRefinementHistoryArgs {
  promptId: string;
}

export interface GetTestCaseArgs {
  id: string;
}

export interface GetTestRunsArgs {
  testCaseId: string;
}

export interface GetVersionArgs {
  versionId: string;
}

export interface GetWizardHistoryArgs {
  assistantId: string;
}

export interface GetWizardSuggestionStatesArgs {
  messageId: string;
}

export interface ImportSettingsArgs {
  payload: SettingsExportInput;
}

export interface ListConversationsByAssistantArgs {
  assistantId: string;
}

export interface LoginArgs {
  email: string;
  password: string;
}

export interface MarkWizardSuggestionAppliedArgs {
  messageId: string;
  suggestionType: string;
}

export interface MarketplaceBrowseArgs {
  query?: string | null;
  sort?: string | null;
  cursor?: string | null;
  limit?: number | null;
}

export interface MarketplaceCreateAssistantArgs {
  name: string;
  description?: string | null;
  icon?: string | null;
  systemPrompt: string;
}

export interface MarketplaceDetachArgs {
  assistantId: string;
  localAssistantId: string;
}

export interface MarketplaceEditMetadataArgs {
  assistantId: string;
  name?: string | null;
  description?: string | null;
  icon?: string | null;
}

export interface MarketplaceEditPromptArgs {
  assistantId: string;
  systemPrompt: string;
}

export interface MarketplaceFeaturedArgs {
  limit?: number | null;
}

export interface MarketplaceForkArgs {
  assistantId: string;
}

export interface MarketplaceGetBuilderProfileArgs {
  userId: string;
  cursor?: string | null;
  limit?: number | null;
}

export interface MarketplaceGetDetailArgs {
  assistantId: string;
}

export interface MarketplaceGetMyAssistantArgs {
  assistantId: string;
}

export interface MarketplaceGetVersionHistoryArgs {
  assistantId: string;
  cursor?: string | null;
  limit?: number | null;
}

export interface MarketplaceListInstallsArgs {
  cursor?: string | null;
  limit?: number | null;
}

export interface MarketplaceListMyAssistantsArgs {
  cursor?: string | null;
  limit?: number | null;
}

export interface MarketplaceRepublishArgs {
  assistantId: string;
}

export interface MarketplaceSubscribeArgs {
  assistantId: string;
}

export interface MarketplaceUninstallArgs {
  installRecordId: string;
  localAssistantId: string;
}

export interface MarketplaceUnpublishArgs {
  assistantId: string;
}

export interface MarketplaceUnsubscribeArgs {
  assistantId: string;
  localAssistantId: string;
}

export interface MarketplaceUpdateInstallArgs {
  assistantId: string;
  localAssistantId: string;
}

export interface PromptNameExistsArgs {
  name: string;
  excludeId?: string | null;
}

export interface RegisterArgs {
  email: string;
  password: string;
  name?: string | null;
}

export interface RenameConversationArgs {
  conversationId: string;
  title: string;
}

export interface RunAllTestsForFlowArgs {
  flowId: string;
}

export interface RunAllTestsForPromptArgs {
  promptId: string;
}

export interface RunTestWithMockArgs {
  testCaseId: string;
  mockResponse: string;
  shouldPass: boolean;
}

export interface SaveAssistantIdArgs {
  id: string;
}

export interface SaveDisplayNameArgs {
  name?: string | null;
}

export interface SaveLocaleArgs {
  locale?: string | null;
}

export interface SaveMaxTokensArgs {
  maxTokens?: number | null;
}

export interface SaveModelArgs {
  model: string;
}

export interface SavePromptIdArgs {
  id: string;
}

export interface SaveShowTestPanelsArgs {
  value?: boolean | null;
}

export interface SaveSystemPromptArgs {
  prompt?: string | null;
}

export interface SaveTemperatureArgs {
  temperature?: number | null;
}

export interface SelectAssistantArgs {
  id: string;
}

export interface SendCreationMessageArgs {
  sessionId: string;
  message: string;
}

export interface SendCreationMessageAgentArgs {
  sessionId: string;
  message: string;
}

export interface SendMessageArgs {
  message: string;
  conversationId?: string | null;
}

export interface StartCreationSessionArgs {
  locale?: string | null;
}

export interface SupportGetHistoryArgs {
  sessionId: string;
}

export interface SupportSendMessageArgs {
  sessionId: string;
  message: string;
}

export interface SwitchUserContextArgs {
  userId: string;
}

export interface TestRunCountArgs {
  testCaseId: string;
}

export interface ToggleAssistantFavoriteArgs {
  id: string;
}

export interface TrackEventArgs {
  request: TrackEventRequest;
}

export interface TrackEventBatchArgs {
  requests: TrackEventRequest[];
}

export interface UpdateAssistantArgs {
  id: string;
  name?: string | null;
  description?: string | null;
  promptId?: string | null;
  promptVersionId?: string | null;
  flowId?: string | null;
  model?: string | null;
  systemPrompt?: string | null;
  temperature?: number | null;
  maxTokens?: number | null;
  enableContextInjection?: boolean | null;
  enableWebSearch?: boolean | null;
  contextStrategyType?: string | null;
  clearPrompt?: boolean | null;
  clearFlow?: boolean | null;
}

export interface UpdateCreationInfoArgs {
  sessionId: string;
  info: UpdateCollectedInfoInput;
}

export interface UpdateFlowArgs {
  id: string;
  name?: string | null;
  description?: string | null;
  steps?: FlowStepInput[] | null;
}

export interface UpdateProfileArgs {
  name?: string | null;
  email?: string | null;
}

export interface UpdatePromptArgs {
  id: string;
  name?: string | null;
  description?: string | null;
}

export interface ValidateImportArgs {
  content: string;
}

/** Every command of the core: its argument object and its answer. */
export interface Commands {
  analyze_assistant: { args: AnalyzeAssistantArgs; answer: AnalyzeAssistantResponse };
  analyze_prompt: { args: AnalyzePromptArgs; answer: AnalyzeAssistantResponse };
  assistant_name_exists: { args: AssistantNameExistsArgs; answer: boolean };
  cancel_creation_session: { args: CancelCreationSessionArgs; answer: null };
  change_password: { args: ChangePasswordArgs; answer: null };
  clear_assistant_selection: { args: undefined; answer: null };
  clear_conversation: { args: ClearConversationArgs; answer: null };
  clear_refinement_history: { args: ClearRefinementHistoryArgs; answer: null };
  clear_user_caches: { args: undefined; answer: null };
  clear_user_context: { args: undefined; answer: null };
  clear_wizard_history: { args: ClearWizardHistoryArgs; answer: null };
  create_assistant: { args: CreateAssistantArgs; answer: AssistantResponse };
  create_flow: { args: CreateFlowArgs; answer: FlowResponse };
  create_new_conversation: { args: CreateNewConversationArgs; answer: string };
  create_prompt: { args: CreatePromptArgs; answer: PromptResponse };
  create_test_case_for_flow: { args: CreateTestCaseForFlowArgs; answer: TestCaseResponse };
  create_test_case_for_prompt: { args: CreateTestCaseForPromptArgs; answer: TestCaseResponse };
  create_version: { args: CreateVersionArgs; answer: PromptVersionResponse };
  delete_assistant: { args: DeleteAssistantArgs; answer: null };
  delete_assistant_id: { args: undefined; answer: null };
  delete_conversation: { args: DeleteConversationArgs; answer: null };
  delete_flow: { args: DeleteFlowArgs; answer: null };
  delete_model: { args: undefined; answer: null };
  delete_prompt: { args: DeletePromptArgs; answer: null };
  delete_prompt_id: { args: undefined; answer: null };
  delete_test_case: { args: DeleteTestCaseArgs; answer: null };
  enhance_wizard_prompt: { args: EnhanceWizardPromptArgs; answer: EnhancedPromptDTO };
  execute_import: { args: ExecuteImportArgs; answer: ImportResultResponse };
  export_all_assistants: { args: undefined; answer: string };
  export_assistant: { args: ExportAssistantArgs; answer: string };
  export_settings: { args: undefined; answer: SettingsExport };
  export_to_advanced_mode: { args: ExportToAdvancedModeArgs; answer: CollectedInfoDto };
  finalize_creation: { args: FinalizeCreationArgs; answer: CreatedAssistantResult };
  find_assistants_by_flow: { args: FindAssistantsByFlowArgs; answer: AssistantResponse[] };
  find_assistants_by_prompt: { args: FindAssistantsByPromptArgs; answer: AssistantResponse[] };
  find_flows_using_prompt: { args: FindFlowsUsingPromptArgs; answer: FlowResponse[] };
  find_test_cases_by_flow: { args: FindTestCasesByFlowArgs; answer: TestCaseResponse[] };
  find_test_cases_by_prompt: { args: FindTestCasesByPromptArgs; answer: TestCaseResponse[] };
  flow_count: { args: undefined; answer: number };
  flow_name_exists: { args: FlowNameExistsArgs; answer: boolean };
  flush_analytics: { args: undefined; answer: FlushAnalyticsResult };
  forgot_password: { args: ForgotPasswordArgs; answer: null };
  generate_conversation_title: { args: GenerateConversationTitleArgs; answer: string };
  get_ai_energy_status: { args: undefined; answer: AIEnergyStatusDto };
  get_assistant: { args: GetAssistantArgs; answer: AssistantResponse | null };
  get_assistant_id: { args: undefined; answer: string | null };
  get_conversation: { args: GetConversationArgs; answer: ConversationResponse | null };
  get_conversation_history: { args: GetConversationHistoryArgs; answer: ChatMessage[] };
  get_creation_progress: { args: GetCreationProgressArgs; answer: CreationProgress };
  get_creation_session: { args: GetCreationSessionArgs; answer: CreationSessionDto | null };
  get_current_user: { args: undefined; answer: UserProfileDto | null };
  get_display_name: { args: undefined; answer: string | null };
  get_flow: { args: GetFlowArgs; answer: FlowResponse | null };
  get_latest_test_run: { args: GetLatestTestRunArgs; answer: TestRunResponse | null };
  get_latest_version: { args: GetLatestVersionArgs; answer: PromptVersionResponse | null };
  get_locale: { args: undefined; answer: string | null };
  get_model: { args: undefined; answer: string | null };
  get_prompt: { args: GetPromptArgs; answer: PromptResponse | null };
  get_prompt_id: { args: undefined; answer: string | null };
  get_prompt_versions: { args: GetPromptVersionsArgs; answer: PromptVersionResponse[] };
  get_refinement_history: { args: GetRefinementHistoryArgs; answer: RefinementChatMessage[] };
  get_selected_assistant: { args: undefined; answer: AssistantResponse | null };
  get_settings: { args: undefined; answer: SettingsResponse };
  get_show_test_panels: { args: undefined; answer: boolean };
  get_sync_stats: { args: undefined; answer: SyncStatsResponse };
  get_sync_status: { args: undefined; answer: SyncStatusResponse };
  get_test_case: { args: GetTestCaseArgs; answer: TestCaseResponse | null };
  get_test_runs: { args: GetTestRunsArgs; answer: TestRunResponse[] };
  get_version: { args: GetVersionArgs; answer: PromptVersionResponse | null };
  get_wizard_history: { args: GetWizardHistoryArgs; answer: WizardChatMessage[] };
  get_wizard_suggestion_states: { args: GetWizardSuggestionStatesArgs; answer: SuggestionStateDTO[] };
  import_settings: { args: ImportSettingsArgs; answer: null };
  initialize_client: { args: undefined; answer: boolean };
  is_authenticated: { args: undefined; answer: boolean };
  is_client_ready: { args: undefined; answer: boolean };
  is_creation_ready: { args: undefined; answer: boolean };
  is_refinement_ready: { args: undefined; answer: boolean };
  is_sync_available: { args: undefined; answer: boolean };
  is_wizard_ready: { args: undefined; answer: boolean };
  list_assistants: { args: undefined; answer: AssistantResponse[] };
  list_conversations: { args: undefined; answer: ConversationResponse[] };
  list_conversations_by_assistant: { args: ListConversationsByAssistantArgs; answer: ConversationResponse[] };
  list_flows: { args: undefined; answer: FlowResponse[] };
  list_prompts: { args: undefined; answer: PromptResponse[] };
  list_test_cases: { args: undefined; answer: TestCaseResponse[] };
  login: { args: LoginArgs; answer: AuthResponseDto };
  logout: { args: undefined; answer: KeychainNoticeDto | null };
  mark_wizard_suggestion_applied: { args: MarkWizardSuggestionAppliedArgs; answer: null };
  marketplace_browse: { args: MarketplaceBrowseArgs; answer: BrowseListItemPage };
  marketplace_create_assistant: { args: MarketplaceCreateAssistantArgs; answer: MyAssistantDetailDto };
  marketplace_detach: { args: MarketplaceDetachArgs; answer: DetachResultDto };
  marketplace_edit_metadata: { args: MarketplaceEditMetadataArgs; answer: MyAssistantDetailDto };
  marketplace_edit_prompt: { args: MarketplaceEditPromptArgs; answer: MyAssistantDetailDto };
  marketplace_featured: { args: MarketplaceFeaturedArgs; answer: BrowseListItemDto[] };
  marketplace_fork: { args: MarketplaceForkArgs; answer: InstallResultDto };
  marketplace_get_builder_profile: { args: MarketplaceGetBuilderProfileArgs; answer: BuilderProfileDto };
  marketplace_get_detail: { args: MarketplaceGetDetailArgs; answer: BrowseDetailDto };
  marketplace_get_my_assistant: { args: MarketplaceGetMyAssistantArgs; answer: MyAssistantDetailDto };
  marketplace_get_version_history: { args: MarketplaceGetVersionHistoryArgs; answer: VersionHistoryPage };
  marketplace_list_installs: { args: MarketplaceListInstallsArgs; answer: InstallListItemPage };
  marketplace_list_my_assistants: { args: MarketplaceListMyAssistantsArgs; answer: MyAssistantListItemPage };
  marketplace_republish: { args: MarketplaceRepublishArgs; answer: MyAssistantDetailDto };
  marketplace_subscribe: { args: MarketplaceSubscribeArgs; answer: InstallResultDto };
  marketplace_uninstall: { args: MarketplaceUninstallArgs; answer: MarketplaceMessageDto };
  marketplace_unpublish: { args: MarketplaceUnpublishArgs; answer: MyAssistantDetailDto };
  marketplace_unsubscribe: { args: MarketplaceUnsubscribeArgs; answer: MarketplaceMessageDto };
  marketplace_update_install: { args: MarketplaceUpdateInstallArgs; answer: UpdateInstallResultDto };
  prompt_name_exists: { args: PromptNameExistsArgs; answer: boolean };
  refresh_tokens: { args: undefined; answer: KeychainNoticeDto | null };
  register: { args: RegisterArgs; answer: AuthResponseDto };
  rename_conversation: { args: RenameConversationArgs; answer: ConversationResponse };
  run_all_tests_for_flow: { args: RunAllTestsForFlowArgs; answer: BatchTestResultResponse[] };
  run_all_tests_for_prompt: { args: RunAllTestsForPromptArgs; answer: BatchTestResultResponse[] };
  run_test_with_mock: { args: RunTestWithMockArgs; answer: TestRunResponse };
  save_assistant_id: { args: SaveAssistantIdArgs; answer: null };
  save_display_name: { args: SaveDisplayNameArgs; answer: null };
  save_locale: { args: SaveLocaleArgs; answer: null };
  save_max_tokens: { args: SaveMaxTokensArgs; answer: null };
  save_model: { args: SaveModelArgs; answer: null };
  save_prompt_id: { args: SavePromptIdArgs; answer: null };
  save_show_test_panels: { args: SaveShowTestPanelsArgs; answer: null };
  save_system_prompt: { args: SaveSystemPromptArgs; answer: null };
  save_temperature: { args: SaveTemperatureArgs; answer: null };
  select_assistant: { args: SelectAssistantArgs; answer: null };
  send_creation_message: { args: SendCreationMessageArgs; answer: CreationSessionDto };
  send_creation_message_agent: { args: SendCreationMessageAgentArgs; answer: CreationSessionDto };
  send_message: { args: SendMessageArgs; answer: MessageResponse };
  start_creation_session: { args: StartCreationSessionArgs; answer: CreationSessionDto };
  support_get_history: { args: SupportGetHistoryArgs; answer: SupportMessageDto[] };
  support_list_conversations: { args: undefined; answer: SupportSessionDto[] };
  support_new_conversation: { args: undefined; answer: SupportSessionDto };
  support_send_message: { args: SupportSendMessageArgs; answer: SupportSendMessageResponse };
  switch_user_context: { args: SwitchUserContextArgs; answer: null };
  test_run_count: { args: TestRunCountArgs; answer: number };
  toggle_assistant_favorite: { args: ToggleAssistantFavoriteArgs; answer: AssistantResponse };
  track_event: { args: TrackEventArgs; answer: null };
  track_event_batch: { args: TrackEventBatchArgs; answer: null };
  trigger_sync: { args: undefined; answer: SyncStatsResponse };
  update_assistant: { args: UpdateAssistantArgs; answer: AssistantResponse };
  update_creation_info: { args: UpdateCreationInfoArgs; answer: CreationSessionDto };
  update_flow: { args: UpdateFlowArgs; answer: FlowResponse };
  update_profile: { args: UpdateProfileArgs; answer: UserProfileDto };
  update_prompt: { args: UpdatePromptArgs; answer: PromptResponse };
  validate_import: { args: ValidateImportArgs; answer: ImportValidationResponse };
}

export type CommandName = keyof Commands;

/** The commands of the account's own steps and of analytics, answered in any sign-in; every other
 * command's answer belongs to the user who was signed in when it was sent. */
export const ANY_SIGN_IN_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([
  'clear_user_caches',
  'clear_user_context',
  'flush_analytics',
  'forgot_password',
  'get_current_user',
  'is_authenticated',
  'login',
  'logout',
  'refresh_tokens',
  'register',
  'switch_user_context',
  'track_event',
  'track_event_batch'
]);

/** A bound the core checks on a text before a command runs (see TEXT_BOUNDS). */
export interface TextBound {
  max: number;
  unit: 'bytes' | 'chars' | 'json';
  trimmed: boolean;
}

/** The bounds of the texts that the commands take, other than ids, by argument ("argument.member" for a
 * member of the record it holds): the core refuses a longer text before the command runs. A bound counts
 * the bytes of the text's UTF-8 form, its characters (Unicode scalar values) or the bytes of a JSON
 * value's compact text, once white space is trimmed from both ends where `trimmed`. */
export const TEXT_BOUNDS = {
  analyze_assistant: {
    'assistantContext.name': { max: 100, unit: 'bytes', trimmed: true },
    'assistantContext.description': { max: 500, unit: 'bytes', trimmed: true },
    'assistantContext.systemPrompt': { max: 4000, unit: 'bytes', trimmed: true },
    'assistantContext.model': { max: 200, unit: 'bytes', trimmed: false },
    message: { max: 50000, unit: 'bytes', trimmed: false }
  },
  analyze_prompt: {
    promptContent: { max: 100000, unit: 'chars', trimmed: false },
    message: { max: 50000, unit: 'bytes', trimmed: false }
  },
  assistant_name_exists: {
    name: { max: 100, unit: 'bytes', trimmed: true }
  },
  change_password: {
    currentPassword: { max: 256, unit: 'bytes', trimmed: false },
    newPassword: { max: 256, unit: 'bytes', trimmed: false }
  },
  create_assistant: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true },
    model: { max: 200, unit: 'bytes', trimmed: false },
    systemPrompt: { max: 4000, unit: 'bytes', trimmed: true }
  },
  create_flow: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true }
  },
  create_prompt: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true },
    initialContent: { max: 100000, unit: 'chars', trimmed: false }
  },
  create_test_case_for_flow: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true },
    inputContext: { max: 50000, unit: 'chars', trimmed: false },
    expectedBehavior: { max: 10000, unit: 'chars', trimmed: false },
    mockResponse: { max: 100000, unit: 'chars', trimmed: false }
  },
  create_test_case_for_prompt: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true },
    inputContext: { max: 50000, unit: 'chars', trimmed: false },
    expectedBehavior: { max: 10000, unit: 'chars', trimmed: false },
    mockResponse: { max: 100000, unit: 'chars', trimmed: false }
  },
  create_version: {
    content: { max: 100000, unit: 'chars', trimmed: false }
  },
  enhance_wizard_prompt: {
    'input.generatedPrompt': { max: 100000, unit: 'chars', trimmed: false },
    'input.userIntent': { max: 100000, unit: 'bytes', trimmed: false },
    'input.domainResearch': { max: 100000, unit: 'bytes', trimmed: false },
    'input.conversationHistory': { max: 100000, unit: 'bytes', trimmed: false },
    'input.assistantPurpose': { max: 500, unit: 'bytes', trimmed: true }
  },
  execute_import: {
    content: { max: 16777216, unit: 'bytes', trimmed: false },
    resolution: { max: 64, unit: 'bytes', trimmed: false }
  },
  flow_name_exists: {
    name: { max: 100, unit: 'bytes', trimmed: true }
  },
  forgot_password: {
    email: { max: 254, unit: 'bytes', trimmed: false }
  },
  import_settings: {
    'payload.prompt_id': { max: 128, unit: 'bytes', trimmed: false },
    'payload.assistant_id': { max: 128, unit: 'bytes', trimmed: false },
    'payload.model': { max: 200, unit: 'bytes', trimmed: false },
    'payload.system_prompt': { max: 100000, unit: 'chars', trimmed: false },
    'payload.updated_at': { max: 64, unit: 'bytes', trimmed: false },
    'payload.change_hash': { max: 128, unit: 'bytes', trimmed: false }
  },
  login: {
    email: { max: 254, unit: 'bytes', trimmed: false },
    password: { max: 256, unit: 'bytes', trimmed: false }
  },
  mark_wizard_suggestion_applied: {
    suggestionType: { max: 64, unit: 'bytes', trimmed: false }
  },
  marketplace_browse: {
    query: { max: 1024, unit: 'bytes', trimmed: false },
    sort: { max: 64, unit: 'bytes', trimmed: false },
    cursor: { max: 1024, unit: 'bytes', trimmed: false }
  },
  marketplace_create_assistant: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true },
    icon: { max: 2048, unit: 'bytes', trimmed: false },
    systemPrompt: { max: 4000, unit: 'bytes', trimmed: true }
  },
  marketplace_edit_metadata: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true },
    icon: { max: 2048, unit: 'bytes', trimmed: false }
  },
  marketplace_edit_prompt: {
    systemPrompt: { max: 4000, unit: 'bytes', trimmed: true }
  },
  marketplace_get_builder_profile: {
    cursor: { max: 1024, unit: 'bytes', trimmed: false }
  },
  marketplace_get_version_history: {
    cursor: { max: 1024, unit: 'bytes', trimmed: false }
  },
  marketplace_list_installs: {
    cursor: { max: 1024, unit: 'bytes', trimmed: false }
  },
  marketplace_list_my_assistants: {
    cursor: { max: 1024, unit: 'bytes', trimmed: false }
  },
  prompt_name_exists: {
    name: { max: 100, unit: 'bytes', trimmed: true }
  },
  register: {
    email: { max: 254, unit: 'bytes', trimmed: false },
    password: { max: 256, unit: 'bytes', trimmed: false },
    name: { max: 100, unit: 'bytes', trimmed: false }
  },
  rename_conversation: {
    title: { max: 50, unit: 'chars', trimmed: true }
  },
  run_test_with_mock: {
    mockResponse: { max: 100000, unit: 'chars', trimmed: false }
  },
  save_display_name: {
    name: { max: 100, unit: 'bytes', trimmed: false }
  },
  save_locale: {
    locale: { max: 35, unit: 'bytes', trimmed: false }
  },
  save_model: {
    model: { max: 200, unit: 'bytes', trimmed: false }
  },
  save_system_prompt: {
    prompt: { max: 100000, unit: 'chars', trimmed: false }
  },
  send_creation_message: {
    message: { max: 100000, unit: 'bytes', trimmed: false }
  },
  send_creation_message_agent: {
    message: { max: 100000, unit: 'bytes', trimmed: false }
  },
  send_message: {
    message: { max: 100000, unit: 'bytes', trimmed: false }
  },
  start_creation_session: {
    locale: { max: 35, unit: 'bytes', trimmed: false }
  },
  support_send_message: {
    message: { max: 100000, unit: 'bytes', trimmed: false }
  },
  track_event: {
    'request.eventName': { max: 100, unit: 'bytes', trimmed: false },
    'request.properties': { max: 16384, unit: 'json', trimmed: false }
  },
  track_event_batch: {
    'requests.eventName': { max: 100, unit: 'bytes', trimmed: false },
    'requests.properties': { max: 16384, unit: 'json', trimmed: false }
  },
  update_assistant: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true },
    model: { max: 200, unit: 'bytes', trimmed: false },
    systemPrompt: { max: 4000, unit: 'bytes', trimmed: true },
    contextStrategyType: { max: 64, unit: 'bytes', trimmed: false }
  },
  update_creation_info: {
    'info.name': { max: 100, unit: 'bytes', trimmed: true },
    'info.role': { max: 200, unit: 'bytes', trimmed: false },
    'info.specialization': { max: 250, unit: 'bytes', trimmed: false },
    'info.tone': { max: 100, unit: 'bytes', trimmed: false },
    'info.language': { max: 100, unit: 'bytes', trimmed: false }
  },
  update_flow: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true }
  },
  update_profile: {
    email: { max: 254, unit: 'bytes', trimmed: false },
    name: { max: 100, unit: 'bytes', trimmed: false }
  },
  update_prompt: {
    name: { max: 100, unit: 'bytes', trimmed: true },
    description: { max: 500, unit: 'bytes', trimmed: true }
  },
  validate_import: {
    content: { max: 16777216, unit: 'bytes', trimmed: false }
  }
} as const satisfies { readonly [C in CommandName]?: { readonly [key: string]: TextBound } };

export function analyzeAssistant(args: AnalyzeAssistantArgs): Promise<AnalyzeAssistantResponse> {
  return callCommand('analyze_assistant', args);
}

export function analyzePrompt(args: AnalyzePromptArgs): Promise<AnalyzeAssistantResponse> {
  return callCommand('analyze_prompt', args);
}

export function assistantNameExists(args: AssistantNameExistsArgs): Promise<boolean> {
  return callCommand('assistant_name_exists', args);
}

export function cancelCreationSession(args: CancelCreationSessionArgs): Promise<null> {
  return callCommand('cancel_creation_session', args);
}

export function changePassword(args: ChangePasswordArgs): Promise<null> {
  return callCommand('change_password', args);
}

export function clearAssistantSelection(): Promise<null> {
  return callCommand('clear_assistant_selection');
}

export function clearConversation(args: ClearConversationArgs): Promise<null> {
  return callCommand('clear_conversation', args);
}

export function clearRefinementHistory(args: ClearRefinementHistoryArgs): Promise<null> {
  return callCommand('clear_refinement_history', args);
}

export function clearUserCaches(): Promise<null> {
  return callCommand('clear_user_caches');
}

export function clearUserContext(): Promise<null> {
  return callCommand('clear_user_context');
}

export function clearWizardHistory(args: ClearWizardHistoryArgs): Promise<null> {
  return callCommand('clear_wizard_history', args);
}

export function createAssistant(args: CreateAssistantArgs): Promise<AssistantResponse> {
  return callCommand('create_assistant', args);
}

export function createFlow(args: CreateFlowArgs): Promise<FlowResponse> {
  return callCommand('create_flow', args);
}

export function createNewConversation(args: CreateNewConversationArgs = {}): Promise<string> {
  return callCommand('create_new_conversation', args);
}

export function createPrompt(args: CreatePromptArgs): Promise<PromptResponse> {
  return callCommand('create_prompt', args);
}

export function createTestCaseForFlow(args: CreateTestCaseForFlowArgs): Promise<TestCaseResponse> {
  return callCommand('create_test_case_for_flow', args);
}

export function createTestCaseForPrompt(args: CreateTestCaseForPromptArgs): Promise<TestCaseResponse> {
  return callCommand('create_test_case_for_prompt', args);
}

export function createVersion(args: CreateVersionArgs): Promise<PromptVersionResponse> {
  return callCommand('create_version', args);
}

export function deleteAssistant(args: DeleteAssistantArgs): Promise<null> {
  return callCommand('delete_assistant', args);
}

export function deleteAssistantId(): Promise<null> {
  return callCommand('delete_assistant_id');
}

export function deleteConversation(args: DeleteConversationArgs): Promise<null> {
  return callCommand('delete_conversation', args);
}

export function deleteFlow(args: DeleteFlowArgs): Promise<null> {
  return callCommand('delete_flow', args);
}

export function deleteModel(): Promise<null> {
  return callCommand('delete_model');
}

export function deletePrompt(args: DeletePromptArgs): Promise<null> {
  return callCommand('delete_prompt', args);
}

export function deletePromptId(): Promise<null> {
  return callCommand('delete_prompt_id');
}

export function deleteTestCase(args: DeleteTestCaseArgs): Promise<null> {
  return callCommand('delete_test_case', args);
}

export function enhanceWizardPrompt(args: EnhanceWizardPromptArgs): Promise<EnhancedPromptDTO> {
  return callCommand('enhance_wizard_prompt', args);
}

export function executeImport(args: ExecuteImportArgs): Promise<ImportResultResponse> {
  return callCommand('execute_import', args);
}

export function exportAllAssistants(): Promise<string> {
  return callCommand('export_all_assistants');
}

export function exportAssistant(args: ExportAssistantArgs): Promise<string> {
  return callCommand('export_assistant', args);
}

export function exportSettings(): Promise<SettingsExport> {
  return callCommand('export_settings');
}

export function exportToAdvancedMode(args: ExportToAdvancedModeArgs): Promise<CollectedInfoDto> {
  return callCommand('export_to_advanced_mode', args);
}

export function finalizeCreation(args: FinalizeCreationArgs): Promise<CreatedAssistantResult> {
  return callCommand('finalize_creation', args);
}

export function findAssistantsByFlow(args: FindAssistantsByFlowArgs): Promise<AssistantResponse[]> {
  return callCommand('find_assistants_by_flow', args);
}

export function findAssistantsByPrompt(args: FindAssistantsByPromptArgs): Promise<AssistantResponse[]> {
  return callCommand('find_assistants_by_prompt', args);
}

export function findFlowsUsingPrompt(args: FindFlowsUsingPromptArgs): Promise<FlowResponse[]> {
  return callCommand('find_flows_using_prompt', args);
}

export function findTestCasesByFlow(args: FindTestCasesByFlowArgs): Promise<TestCaseResponse[]> {
  return callCommand('find_test_cases_by_flow', args);
}

export function findTestCasesByPrompt(args: FindTestCasesByPromptArgs): Promise<TestCaseResponse[]> {
  return callCommand('find_test_cases_by_prompt', args);
}

export function flowCount(): Promise<number> {
  return callCommand('flow_count');
}

export function flowNameExists(args: FlowNameExistsArgs): Promise<boolean> {
  return callCommand('flow_name_exists', args);
}

export function flushAnalytics(): Promise<FlushAnalyticsResult> {
  return callCommand('flush_analytics');
}

export function forgotPassword(args: ForgotPasswordArgs): Promise<null> {
  return callCommand('forgot_password', args);
}

export function generateConversationTitle(args: GenerateConversationTitleArgs): Promise<string> {
  return callCommand('generate_conversation_title', args);
}

export function getAiEnergyStatus(): Promise<AIEnergyStatusDto> {
  return callCommand('get_ai_energy_status');
}

export function getAssistant(args: GetAssistantArgs): Promise<AssistantResponse | null> {
  return callCommand('get_assistant', args);
}

export function getAssistantId(): Promise<string | null> {
  return callCommand('get_assistant_id');
}

export function getConversation(args: GetConversationArgs): Promise<ConversationResponse | null> {
  return callCommand('get_conversation', args);
}

export function getConversationHistory(args: GetConversationHistoryArgs = {}): Promise<ChatMessage[]> {
  return callCommand('get_conversation_history', args);
}

export function getCreationProgress(args: GetCreationProgressArgs): Promise<CreationProgress> {
  return callCommand('get_creation_progress', args);
}

export function getCreationSession(args: GetCreationSessionArgs): Promise<CreationSessionDto | null> {
  return callCommand('get_creation_session', args);
}

export function getCurrentUser(): Promise<UserProfileDto | null> {
  return callCommand('get_current_user');
}

export function getDisplayName(): Promise<string | null> {
  return callCommand('get_display_name');
}

export function getFlow(args: GetFlowArgs): Promise<FlowResponse | null> {
  return callCommand('get_flow', args);
}

export function getLatestTestRun(args: GetLatestTestRunArgs): Promise<TestRunResponse | null> {
  return callCommand('get_latest_test_run', args);
}

export function getLatestVersion(args: GetLatestVersionArgs): Promise<PromptVersionResponse | null> {
  return callCommand('get_latest_version', args);
}

export function getLocale(): Promise<string | null> {
  return callCommand('get_locale');
}

export function getModel(): Promise<string | null> {
  return callCommand('get_model');
}

export function getPrompt(args: GetPromptArgs): Promise<PromptResponse | null> {
  return callCommand('get_prompt', args);
}

export function getPromptId(): Promise<string | null> {
  return callCommand('get_prompt_id');
}

export function getPromptVersions(args: GetPromptVersionsArgs): Promise<PromptVersionResponse[]> {
  return callCommand('get_prompt_versions', args);
}

export function getRefinementHistory(args: GetRefinementHistoryArgs): Promise<RefinementChatMessage[]> {
  return callCommand('get_refinement_history', args);
}

export function getSelectedAssistant(): Promise<AssistantResponse | null> {
  return callCommand('get_selected_assistant');
}

export function getSettings(): Promise<SettingsResponse> {
  return callCommand('get_settings');
}

export function getShowTestPanels(): Promise<boolean> {
  return callCommand('get_show_test_panels');
}

export function getSyncStats(): Promise<SyncStatsResponse> {
  return callCommand('get_sync_stats');
}

export function getSyncStatus(): Promise<SyncStatusResponse> {
  return callCommand('get_sync_status');
}

export function getTestCase(args: GetTestCaseArgs): Promise<TestCaseResponse | null> {
  return callCommand('get_test_case', args);
}

export function getTestRuns(args: GetTestRunsArgs): Promise<TestRunResponse[]> {
  return callCommand('get_test_runs', args);
}

export function getVersion(args: GetVersionArgs): Promise<PromptVersionResponse | null> {
  return callCommand('get_version', args);
}

export function getWizardHistory(args: GetWizardHistoryArgs): Promise<WizardChatMessage[]> {
  return callCommand('get_wizard_history', args);
}

export function getWizardSuggestionStates(args: GetWizardSuggestionStatesArgs): Promise<SuggestionStateDTO[]> {
  return callCommand('get_wizard_suggestion_states', args);
}

export function importSettings(args: ImportSettingsArgs): Promise<null> {
  return callCommand('import_settings', args);
}

export function initializeClient(): Promise<boolean> {
  return callCommand('initialize_client');
}

export function isAuthenticated(): Promise<boolean> {
  return callCommand('is_authenticated');
}

export function isClientReady(): Promise<boolean> {
  return callCommand('is_client_ready');
}

export function isCreationReady(): Promise<boolean> {
  return callCommand('is_creation_ready');
}

export function isRefinementReady(): Promise<boolean> {
  return callCommand('is_refinement_ready');
}

export function isSyncAvailable(): Promise<boolean> {
  return callCommand('is_sync_available');
}

export function isWizardReady(): Promise<boolean> {
  return callCommand('is_wizard_ready');
}

export function listAssistants(): Promise<AssistantResponse[]> {
  return callCommand('list_assistants');
}

export function listConversations(): Promise<ConversationResponse[]> {
  return callCommand('list_conversations');
}

export function listConversationsByAssistant(args: ListConversationsByAssistantArgs): Promise<ConversationResponse[]> {
  return callCommand('list_conversations_by_assistant', args);
}

export function listFlows(): Promise<FlowResponse[]> {
  return callCommand('list_flows');
}

export function listPrompts(): Promise<PromptResponse[]> {
  return callCommand('list_prompts');
}

export function listTestCases(): Promise<TestCaseResponse[]> {
  return callCommand('list_test_cases');
}

export function login(args: LoginArgs): Promise<AuthResponseDto> {
  return callCommand('login', args);
}

export function logout(): Promise<KeychainNoticeDto | null> {
  return callCommand('logout');
}

export function markWizardSuggestionApplied(args: MarkWizardSuggestionAppliedArgs): Promise<null> {
  return callCommand('mark_wizard_suggestion_applied', args);
}

export function marketplaceBrowse(args: MarketplaceBrowseArgs = {}): Promise<BrowseListItemPage> {
  return callCommand('marketplace_browse', args);
}

export function marketplaceCreateAssistant(args: MarketplaceCreateAssistantArgs): Promise<MyAssistantDetailDto> {
  return callCommand('marketplace_create_assistant', args);
}

export function marketplaceDetach(args: MarketplaceDetachArgs): Promise<DetachResultDto> {
  return callCommand('marketplace_detach', args);
}

export function marketplaceEditMetadata(args: MarketplaceEditMetadataArgs): Promise<MyAssistantDetailDto> {
  return callCommand('marketplace_edit_metadata', args);
}

export function marketplaceEditPrompt(args: MarketplaceEditPromptArgs): Promise<MyAssistantDetailDto> {
  return callCommand('marketplace_edit_prompt', args);
}

export function marketplaceFeatured(args: MarketplaceFeaturedArgs = {}): Promise<BrowseListItemDto[]> {
  return callCommand('marketplace_featured', args);
}

export function marketplaceFork(args: MarketplaceForkArgs): Promise<InstallResultDto> {
  return callCommand('marketplace_fork', args);
}

export function marketplaceGetBuilderProfile(args: MarketplaceGetBuilderProfileArgs): Promise<BuilderProfileDto> {
  return callCommand('marketplace_get_builder_profile', args);
}

export function marketplaceGetDetail(args: MarketplaceGetDetailArgs): Promise<BrowseDetailDto> {
  return callCommand('marketplace_get_detail', args);
}

export function marketplaceGetMyAssistant(args: MarketplaceGetMyAssistantArgs): Promise<MyAssistantDetailDto> {
  return callCommand('marketplace_get_my_assistant', args);
}

export function marketplaceGetVersionHistory(args: MarketplaceGetVersionHistoryArgs): Promise<VersionHistoryPage> {
  return callCommand('marketplace_get_version_history', args);
}

export function marketplaceListInstalls(args: MarketplaceListInstallsArgs = {}): Promise<InstallListItemPage> {
  return callCommand('marketplace_list_installs', args);
}

export function marketplaceListMyAssistants(args: MarketplaceListMyAssistantsArgs = {}): Promise<MyAssistantListItemPage> {
  return callCommand('marketplace_list_my_assistants', args);
}

export function marketplaceRepublish(args: MarketplaceRepublishArgs): Promise<MyAssistantDetailDto> {
  return callCommand('marketplace_republish', args);
}

export function marketplaceSubscribe(args: MarketplaceSubscribeArgs): Promise<InstallResultDto> {
  return callCommand('marketplace_subscribe', args);
}

export function marketplaceUninstall(args: MarketplaceUninstallArgs): Promise<MarketplaceMessageDto> {
  return callCommand('marketplace_uninstall', args);
}

export function marketplaceUnpublish(args: MarketplaceUnpublishArgs): Promise<MyAssistantDetailDto> {
  return callCommand('marketplace_unpublish', args);
}

export function marketplaceUnsubscribe(args: MarketplaceUnsubscribeArgs): Promise<MarketplaceMessageDto> {
  return callCommand('marketplace_unsubscribe', args);
}

export function marketplaceUpdateInstall(args: MarketplaceUpdateInstallArgs): Promise<UpdateInstallResultDto> {
  return callCommand('marketplace_update_install', args);
}

export function promptNameExists(args: PromptNameExistsArgs): Promise<boolean> {
  return callCommand('prompt_name_exists', args);
}

export function refreshTokens(): Promise<KeychainNoticeDto | null> {
  return callCommand('refresh_tokens');
}

export function register(args: RegisterArgs): Promise<AuthResponseDto> {
  return callCommand('register', args);
}

export function renameConversation(args: RenameConversationArgs): Promise<ConversationResponse> {
  return callCommand('rename_conversation', args);
}

export function runAllTestsForFlow(args: RunAllTestsForFlowArgs): Promise<BatchTestResultResponse[]> {
  return callCommand('run_all_tests_for_flow', args);
}

export function runAllTestsForPrompt(args: RunAllTestsForPromptArgs): Promise<BatchTestResultResponse[]> {
  return callCommand('run_all_tests_for_prompt', args);
}

export function runTestWithMock(args: RunTestWithMockArgs): Promise<TestRunResponse> {
  return callCommand('run_test_with_mock', args);
}

export function saveAssistantId(args: SaveAssistantIdArgs): Promise<null> {
  return callCommand('save_assistant_id', args);
}

export function saveDisplayName(args: SaveDisplayNameArgs = {}): Promise<null> {
  return callCommand('save_display_name', args);
}

export function saveLocale(args: SaveLocaleArgs = {}): Promise<null> {
  return callCommand('save_locale', args);
}

export function saveMaxTokens(args: SaveMaxTokensArgs = {}): Promise<null> {
  return callCommand('save_max_tokens', args);
}

export function saveModel(args: SaveModelArgs): Promise<null> {
  return callCommand('save_model', args);
}

export function savePromptId(args: SavePromptIdArgs): Promise<null> {
  return callCommand('save_prompt_id', args);
}

export function saveShowTestPanels(args: SaveShowTestPanelsArgs = {}): Promise<null> {
  return callCommand('save_show_test_panels', args);
}

export function saveSystemPrompt(args: SaveSystemPromptArgs = {}): Promise<null> {
  return callCommand('save_system_prompt', args);
}

export function saveTemperature(args: SaveTemperatureArgs = {}): Promise<null> {
  return callCommand('save_temperature', args);
}

export function selectAssistant(args: SelectAssistantArgs): Promise<null> {
  return callCommand('select_assistant', args);
}

export function sendCreationMessage(args: SendCreationMessageArgs): Promise<CreationSessionDto> {
  return callCommand('send_creation_message', args);
}

export function sendCreationMessageAgent(args: SendCreationMessageAgentArgs): Promise<CreationSessionDto> {
  return callCommand('send_creation_message_agent', args);
}

export function sendMessage(args: SendMessageArgs): Promise<MessageResponse> {
  return callCommand('send_message', args);
}

export function startCreationSession(args: StartCreationSessionArgs = {}): Promise<CreationSessionDto> {
  return callCommand('start_creation_session', args);
}

export function supportGetHistory(args: SupportGetHistoryArgs): Promise<SupportMessageDto[]> {
  return callCommand('support_get_history', args);
}

export function supportListConversations(): Promise<SupportSessionDto[]> {
  return callCommand('support_list_conversations');
}

export function supportNewConversation(): Promise<SupportSessionDto> {
  return callCommand('support_new_conversation');
}

export function supportSendMessage(args: SupportSendMessageArgs): Promise<SupportSendMessageResponse> {
  return callCommand('support_send_message', args);
}

export function switchUserContext(args: SwitchUserContextArgs): Promise<null> {
  return callCommand('switch_user_context', args);
}

export function testRunCount(args: TestRunCountArgs): Promise<number> {
  return callCommand('test_run_count', args);
}

export function toggleAssistantFavorite(args: ToggleAssistantFavoriteArgs): Promise<AssistantResponse> {
  return callCommand('toggle_assistant_favorite', args);
}

export function trackEvent(args: TrackEventArgs): Promise<null> {
  return callCommand('track_event', args);
}

export function trackEventBatch(args: TrackEventBatchArgs): Promise<null> {
  return callCommand('track_event_batch', args);
}

export function triggerSync(): Promise<SyncStatsResponse> {
  return callCommand('trigger_sync');
}

export function updateAssistant(args: UpdateAssistantArgs): Promise<AssistantResponse> {
  return callCommand('update_assistant', args);
}

export function updateCreationInfo(args: UpdateCreationInfoArgs): Promise<CreationSessionDto> {
  return callCommand('update_creation_info', args);
}

export function updateFlow(args: UpdateFlowArgs): Promise<FlowResponse> {
  return callCommand('update_flow', args);
}

export function updateProfile(args: UpdateProfileArgs = {}): Promise<UserProfileDto> {
  return callCommand('update_profile', args);
}

export function updatePrompt(args: UpdatePromptArgs): Promise<PromptResponse> {
  return callCommand('update_prompt', args);
}

export function validateImport(args: ValidateImportArgs): Promise<ImportValidationResponse> {
  return callCommand('validate_import', args);
}

// ------------------------------------------------------------------------------------ events

/** Every event the core emits, with its payload. */
export interface Events {
  'chat-error': ChatError;
  'chat-message': ChatMessage | ChatMessagePlaceholder;
  'chat-message-complete': ChatMessageComplete;
  'chat-message-delta': ChatMessageDelta;
  'chat-tool-activity': ChatToolActivity;
  'creation-assistant-created': CreatedAssistantResult;
  'creation-error': CreationErrorEvent;
  'creation-message': CreationChatMessage | CreationMessagePlaceholder;
  'creation-message-complete': CreationMessageComplete;
  'creation-message-delta': CreationMessageDelta;
  'creation-progress': CreationProgress;
  'creation-tool-activity': CreationToolActivity;
  'creation-tool-result': ToolExecutionResult;
  'refinement-error': RefinementErrorEvent;
  'refinement-message': RefinementChatMessage | RefinementMessagePlaceholder;
  'refinement-message-complete': RefinementMessageComplete;
  'refinement-message-delta': RefinementMessageDelta;
  'support-error': SupportError;
  'support-message-complete': SupportMessageComplete;
  'support-message-delta': SupportMessageDelta;
  'support-tool-activity': SupportToolActivity;
  'wizard-error': WizardErrorEvent;
  'wizard-message': WizardChatMessage | WizardMessagePlaceholder;
  'wizard-message-complete': WizardMessageComplete;
  'wizard-message-delta': WizardMessageDelta;
}

export type EventName = keyof Events;

/** Registers `handler` for the payloads of one event; answers the function that removes it. */
export function listenTo<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<UnlistenFn> {
  return listenEvent(event, handler);
}

// ---------------------------------------------------------------------------------- plug-ins

/** The shell's plug-in commands that the interface's permission set allows. */
export type PluginCommand =
  | 'plugin:app|bundle_type'
  | 'plugin:app|identifier'
  | 'plugin:app|name'
  | 'plugin:app|register_listener'
  | 'plugin:app|remove_listener'
  | 'plugin:app|shell_version'
  | 'plugin:app|version'
  | 'plugin:dialog|open'
  | 'plugin:dialog|save'
  | 'plugin:event|emit'
  | 'plugin:event|emit_to'
  | 'plugin:event|listen'
  | 'plugin:event|unlisten'
  | 'plugin:fs|mkdir'
  | 'plugin:fs|read_text_file'
  | 'plugin:fs|write_text_file'
  | 'plugin:image|from_bytes'
  | 'plugin:image|from_path'
  | 'plugin:image|new'
  | 'plugin:image|rgba'
  | 'plugin:image|size'
  | 'plugin:menu|append'
  | 'plugin:menu|create_default'
  | 'plugin:menu|get'
  | 'plugin:menu|insert'
  | 'plugin:menu|is_checked'
  | 'plugin:menu|is_enabled'
  | 'plugin:menu|items'
  | 'plugin:menu|new'
  | 'plugin:menu|popup'
  | 'plugin:menu|prepend'
  | 'plugin:menu|remove'
  | 'plugin:menu|remove_at'
  | 'plugin:menu|set_accelerator'
  | 'plugin:menu|set_as_app_menu'
  | 'plugin:menu|set_as_help_menu_for_nsapp'
  | 'plugin:menu|set_as_window_menu'
  | 'plugin:menu|set_as_windows_menu_for_nsapp'
  | 'plugin:menu|set_checked'
  | 'plugin:menu|set_enabled'
  | 'plugin:menu|set_icon'
  | 'plugin:menu|set_text'
  | 'plugin:menu|text'
  | 'plugin:path|basename'
  | 'plugin:path|dirname'
  | 'plugin:path|extname'
  | 'plugin:path|is_absolute'
  | 'plugin:path|join'
  | 'plugin:path|normalize'
  | 'plugin:path|resolve'
  | 'plugin:path|resolve_directory'
  | 'plugin:process|restart'
  | 'plugin:resources|close'
  | 'plugin:tray|get_by_id'
  | 'plugin:tray|new'
  | 'plugin:tray|remove_by_id'
  | 'plugin:tray|set_icon'
  | 'plugin:tray|set_icon_as_template'
  | 'plugin:tray|set_menu'
  | 'plugin:tray|set_show_menu_on_left_click'
  | 'plugin:tray|set_temp_dir_path'
  | 'plugin:tray|set_title'
  | 'plugin:tray|set_tooltip'
  | 'plugin:tray|set_visible'
  | 'plugin:updater|check'
  | 'plugin:updater|download'
  | 'plugin:updater|download_and_install'
  | 'plugin:updater|install'
  | 'plugin:webview|create_webview_window'
  | 'plugin:webview|get_all_webviews'
  | 'plugin:webview|internal_toggle_devtools'
  | 'plugin:webview|webview_close'
  | 'plugin:webview|webview_position'
  | 'plugin:webview|webview_size'
  | 'plugin:window|available_monitors'
  | 'plugin:window|current_monitor'
  | 'plugin:window|cursor_position'
  | 'plugin:window|get_all_windows'
  | 'plugin:window|inner_position'
  | 'plugin:window|inner_size'
  | 'plugin:window|internal_toggle_maximize'
  | 'plugin:window|is_always_on_top'
  | 'plugin:window|is_closable'
  | 'plugin:window|is_decorated'
  | 'plugin:window|is_enabled'
  | 'plugin:window|is_focused'
  | 'plugin:window|is_fullscreen'
  | 'plugin:window|is_maximizable'
  | 'plugin:window|is_maximized'
  | 'plugin:window|is_minimizable'
  | 'plugin:window|is_minimized'
  | 'plugin:window|is_resizable'
  | 'plugin:window|is_visible'
  | 'plugin:window|monitor_from_point'
  | 'plugin:window|outer_position'
  | 'plugin:window|outer_size'
  | 'plugin:window|primary_monitor'
  | 'plugin:window|scale_factor'
  | 'plugin:window|theme'
  | 'plugin:window|title';

// ------------------------------------------------------------------------------------ models

/** The app's table of models: the first row whose prefix starts the lower-cased model name gives its
 * context window and its largest output, in tokens; a name no row starts has `DEFAULT_MODEL_LIMITS`. */
export const MODEL_LIMITS: readonly { prefix: string; context: number; output: number }[] = [
  { prefix: 'gpt-4.1', context: 1047576, output: 32768 },
  { prefix: 'gpt-4o', context: 128000, output: 16384 },
  { prefix: 'gpt-4-turbo', context: 128000, output: 4096 },
  { prefix: 'gpt-4', context: 8192, output: 8192 },
  { prefix: 'gpt-3.5', context: 16385, output: 4096 },
  { prefix: 'o1', context: 200000, output: 100000 },
  { prefix: 'o3', context: 200000, output: 100000 }
];

export const DEFAULT_MODEL_LIMITS = { context: 128000, output: 16384 } as const;
