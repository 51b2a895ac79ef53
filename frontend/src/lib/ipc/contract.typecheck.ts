// Compiled by svelte-check only (never run, never bundled): each marked line must stay a type
// error. Should the generated contract stop refusing one of them, the directive above it is unused
// and svelte-check fails.

import { translate } from '$lib/i18n';
import { callCommand } from './client';
import { getCurrentUser, login, switchUserContext, updateProfile, type PluginCommand } from './commands.generated';

export async function refusedByTheContract(): Promise<void> {
  // @ts-expect-error an argument of the wrong type
  await switchUserContext({ userId: 42 });
  // @ts-expect-error a required argument left out
  await login({ email: 'ada@example.com' });
  // @ts-expect-error an argument the command does not take
  await updateProfile({ nickname: 'Ada' });
  // @ts-expect-error a command the core does not register
  await callCommand('save_locale', { locale: 'de' });

  const user = await getCurrentUser();
  // @ts-expect-error the answer may be null
  void user.email;
  const answer = await login({ email: 'ada@example.com', password: 'secret' });
  // @ts-expect-error the answer holds the profile, not its members
  void answer.email;

  // @ts-expect-error a plug-in command the permission set does not allow
  const shellCommand: PluginCommand = 'plugin:shell|open';
  void shellCommand;

  // @ts-expect-error a text key that the English table does not have
  void translate('settings.language.missing');
}
