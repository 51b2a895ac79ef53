// The interface's command contract, generated from the core by tools/contract: a typed wrapper
// for every command the core registers, the records of their arguments and answers, the events
// the core emits with their payloads, and the shell's plug-in commands the interface may call.
// Do not edit: the build fails while this copy differs from what the core declares; after changing
// a command, record or event run `cmake --build <build dir> --target update-contract` and commit
// the result.

import { callCommand, listenEvent } from './client';
import type { UnlistenFn } from './bridge';

// ----------------------------------------------------------------------------------- records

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
}

export interface BatchTestResultResponse {
  testCaseId: string;
  testCaseName: string;
  run: TestRunResponse;
}

export interface ContextStrategyConfigResponse {
  strategy: 'none' | 'sliding_window' | 'ai_summarization';
  maxContextTokens?: number;
  minRecentMessages: number;
  summarizationThresholdPercent: number;
  recentMessagesToKeep: number;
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

export interface UserProfileDto {
  id: string;
  email: string;
  name?: string;
  emailVerified: boolean;
  createdAt: string;
  lastLoginAt?: string;
}

// ---------------------------------------------------------------------------------- commands

export interface AssistantNameExistsArgs {
  name: string;
  excludeId?: string | null;
}

export interface ChangePasswordArgs {
  currentPassword: string;
  newPassword: string;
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

export interface DeleteFlowArgs {
  id: string;
}

export interface DeletePromptArgs {
  id: string;
}

export interface DeleteTestCaseArgs {
  id: string;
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

export interface GetAssistantArgs {
  id: string;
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

export interface GetTestCaseArgs {
  id: string;
}

export interface GetTestRunsArgs {
  testCaseId: string;
}

export interface GetVersionArgs {
  versionId: string;
}

export interface LoginArgs {
  email: string;
  password: string;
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

export interface SelectAssistantArgs {
  id: string;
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

/** Every command of the core: its argument object and its answer. */
export interface Commands {
  assistant_name_exists: { args: AssistantNameExistsArgs; answer: boolean };
  change_password: { args: ChangePasswordArgs; answer: null };
  clear_assistant_selection: { args: undefined; answer: null };
  clear_user_caches: { args: undefined; answer: null };
  clear_user_context: { args: undefined; answer: null };
  create_assistant: { args: CreateAssistantArgs; answer: AssistantResponse };
  create_flow: { args: CreateFlowArgs; answer: FlowResponse };
  create_prompt: { args: CreatePromptArgs; answer: PromptResponse };
  create_test_case_for_flow: { args: CreateTestCaseForFlowArgs; answer: TestCaseResponse };
  create_test_case_for_prompt: { args: CreateTestCaseForPromptArgs; answer: TestCaseResponse };
  create_version: { args: CreateVersionArgs; answer: PromptVersionResponse };
  delete_assistant: { args: DeleteAssistantArgs; answer: null };
  delete_flow: { args: DeleteFlowArgs; answer: null };
  delete_prompt: { args: DeletePromptArgs; answer: null };
  delete_test_case: { args: DeleteTestCaseArgs; answer: null };
  find_assistants_by_flow: { args: FindAssistantsByFlowArgs; answer: AssistantResponse[] };
  find_assistants_by_prompt: { args: FindAssistantsByPromptArgs; answer: AssistantResponse[] };
  find_flows_using_prompt: { args: FindFlowsUsingPromptArgs; answer: FlowResponse[] };
  find_test_cases_by_flow: { args: FindTestCasesByFlowArgs; answer: TestCaseResponse[] };
  find_test_cases_by_prompt: { args: FindTestCasesByPromptArgs; answer: TestCaseResponse[] };
  flow_count: { args: undefined; answer: number };
  flow_name_exists: { args: FlowNameExistsArgs; answer: boolean };
  forgot_password: { args: ForgotPasswordArgs; answer: null };
  get_assistant: { args: GetAssistantArgs; answer: AssistantResponse | null };
  get_current_user: { args: undefined; answer: UserProfileDto | null };
  get_flow: { args: GetFlowArgs; answer: FlowResponse | null };
  get_latest_test_run: { args: GetLatestTestRunArgs; answer: TestRunResponse | null };
  get_latest_version: { args: GetLatestVersionArgs; answer: PromptVersionResponse | null };
  get_prompt: { args: GetPromptArgs; answer: PromptResponse | null };
  get_prompt_versions: { args: GetPromptVersionsArgs; answer: PromptVersionResponse[] };
  get_selected_assistant: { args: undefined; answer: AssistantResponse | null };
  get_test_case: { args: GetTestCaseArgs; answer: TestCaseResponse | null };
  get_test_runs: { args: GetTestRunsArgs; answer: TestRunResponse[] };
  get_version: { args: GetVersionArgs; answer: PromptVersionResponse | null };
  is_authenticated: { args: undefined; answer: boolean };
  list_assistants: { args: undefined; answer: AssistantResponse[] };
  list_flows: { args: undefined; answer: FlowResponse[] };
  list_prompts: { args: undefined; answer: PromptResponse[] };
  list_test_cases: { args: undefined; answer: TestCaseResponse[] };
  login: { args: LoginArgs; answer: AuthResponseDto };
  logout: { args: undefined; answer: null };
  prompt_name_exists: { args: PromptNameExistsArgs; answer: boolean };
  refresh_tokens: { args: undefined; answer: null };
  register: { args: RegisterArgs; answer: AuthResponseDto };
  run_all_tests_for_flow: { args: RunAllTestsForFlowArgs; answer: BatchTestResultResponse[] };
  run_all_tests_for_prompt: { args: RunAllTestsForPromptArgs; answer: BatchTestResultResponse[] };
  run_test_with_mock: { args: RunTestWithMockArgs; answer: TestRunResponse };
  select_assistant: { args: SelectAssistantArgs; answer: null };
  switch_user_context: { args: SwitchUserContextArgs; answer: null };
  test_run_count: { args: TestRunCountArgs; answer: number };
  toggle_assistant_favorite: { args: ToggleAssistantFavoriteArgs; answer: AssistantResponse };
  update_assistant: { args: UpdateAssistantArgs; answer: AssistantResponse };
  update_flow: { args: UpdateFlowArgs; answer: FlowResponse };
  update_profile: { args: UpdateProfileArgs; answer: UserProfileDto };
  update_prompt: { args: UpdatePromptArgs; answer: PromptResponse };
}

export type CommandName = keyof Commands;

export function assistantNameExists(args: AssistantNameExistsArgs): Promise<boolean> {
  return callCommand('assistant_name_exists', args);
}

export function changePassword(args: ChangePasswordArgs): Promise<null> {
  return callCommand('change_password', args);
}

export function clearAssistantSelection(): Promise<null> {
  return callCommand('clear_assistant_selection');
}

export function clearUserCaches(): Promise<null> {
  return callCommand('clear_user_caches');
}

export function clearUserContext(): Promise<null> {
  return callCommand('clear_user_context');
}

export function createAssistant(args: CreateAssistantArgs): Promise<AssistantResponse> {
  return callCommand('create_assistant', args);
}

export function createFlow(args: CreateFlowArgs): Promise<FlowResponse> {
  return callCommand('create_flow', args);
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

export function deleteFlow(args: DeleteFlowArgs): Promise<null> {
  return callCommand('delete_flow', args);
}

export function deletePrompt(args: DeletePromptArgs): Promise<null> {
  return callCommand('delete_prompt', args);
}

export function deleteTestCase(args: DeleteTestCaseArgs): Promise<null> {
  return callCommand('delete_test_case', args);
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

export function forgotPassword(args: ForgotPasswordArgs): Promise<null> {
  return callCommand('forgot_password', args);
}

export function getAssistant(args: GetAssistantArgs): Promise<AssistantResponse | null> {
  return callCommand('get_assistant', args);
}

export function getCurrentUser(): Promise<UserProfileDto | null> {
  return callCommand('get_current_user');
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

export function getPrompt(args: GetPromptArgs): Promise<PromptResponse | null> {
  return callCommand('get_prompt', args);
}

export function getPromptVersions(args: GetPromptVersionsArgs): Promise<PromptVersionResponse[]> {
  return callCommand('get_prompt_versions', args);
}

export function getSelectedAssistant(): Promise<AssistantResponse | null> {
  return callCommand('get_selected_assistant');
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

export function isAuthenticated(): Promise<boolean> {
  return callCommand('is_authenticated');
}

export function listAssistants(): Promise<AssistantResponse[]> {
  return callCommand('list_assistants');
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

export function logout(): Promise<null> {
  return callCommand('logout');
}

export function promptNameExists(args: PromptNameExistsArgs): Promise<boolean> {
  return callCommand('prompt_name_exists', args);
}

export function refreshTokens(): Promise<null> {
  return callCommand('refresh_tokens');
}

export function register(args: RegisterArgs): Promise<AuthResponseDto> {
  return callCommand('register', args);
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

export function selectAssistant(args: SelectAssistantArgs): Promise<null> {
  return callCommand('select_assistant', args);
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

export function updateAssistant(args: UpdateAssistantArgs): Promise<AssistantResponse> {
  return callCommand('update_assistant', args);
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

// ------------------------------------------------------------------------------------ events

/** Every event the core emits, with its payload. */
export interface Events {}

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
