// The interface's command contract, generated from the core by tools/contract: a typed wrapper
// for every command the core registers, the records of their arguments and answers, the events
// the core emits with their payloads, and the shell's plug-in commands the interface may call.
// Do not edit: the build fails while this copy differs from what the core declares; after changing
// a command, record or event run `cmake --build <build dir> --target update-contract` and commit
// the result.

import { callCommand, listenEvent } from './client';
import type { UnlistenFn } from './bridge';

// ----------------------------------------------------------------------------------- records

export interface AuthResponseDto {
  profile: UserProfileDto;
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

export interface ChangePasswordArgs {
  currentPassword: string;
  newPassword: string;
}

export interface ForgotPasswordArgs {
  email: string;
}

export interface LoginArgs {
  email: string;
  password: string;
}

export interface RegisterArgs {
  email: string;
  password: string;
  name?: string | null;
}

export interface SwitchUserContextArgs {
  userId: string;
}

export interface UpdateProfileArgs {
  name?: string | null;
  email?: string | null;
}

/** Every command of the core: its argument object and its answer. */
export interface Commands {
  change_password: { args: ChangePasswordArgs; answer: null };
  clear_user_caches: { args: undefined; answer: null };
  clear_user_context: { args: undefined; answer: null };
  forgot_password: { args: ForgotPasswordArgs; answer: null };
  get_current_user: { args: undefined; answer: UserProfileDto | null };
  is_authenticated: { args: undefined; answer: boolean };
  login: { args: LoginArgs; answer: AuthResponseDto };
  logout: { args: undefined; answer: null };
  refresh_tokens: { args: undefined; answer: null };
  register: { args: RegisterArgs; answer: AuthResponseDto };
  switch_user_context: { args: SwitchUserContextArgs; answer: null };
  update_profile: { args: UpdateProfileArgs; answer: UserProfileDto };
}

export type CommandName = keyof Commands;

export function changePassword(args: ChangePasswordArgs): Promise<null> {
  return callCommand('change_password', args);
}

export function clearUserCaches(): Promise<null> {
  return callCommand('clear_user_caches');
}

export function clearUserContext(): Promise<null> {
  return callCommand('clear_user_context');
}

export function forgotPassword(args: ForgotPasswordArgs): Promise<null> {
  return callCommand('forgot_password', args);
}

export function getCurrentUser(): Promise<UserProfileDto | null> {
  return callCommand('get_current_user');
}

export function isAuthenticated(): Promise<boolean> {
  return callCommand('is_authenticated');
}

export function login(args: LoginArgs): Promise<AuthResponseDto> {
  return callCommand('login', args);
}

export function logout(): Promise<null> {
  return callCommand('logout');
}

export function refreshTokens(): Promise<null> {
  return callCommand('refresh_tokens');
}

export function register(args: RegisterArgs): Promise<AuthResponseDto> {
  return callCommand('register', args);
}

export function switchUserContext(args: SwitchUserContextArgs): Promise<null> {
  return callCommand('switch_user_context', args);
}

export function updateProfile(args: UpdateProfileArgs = {}): Promise<UserProfileDto> {
  return callCommand('update_profile', args);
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
