// How the generated wrappers of commands.generated.ts reach the core. A call sends its argument
// object without its absent members (a command without arguments is called with no object),
// resolves with the core's answer, and on failure writes one line to the interface log (the
// command's prefix, then the error's type and message) and rethrows the failure unchanged: a
// CommandError stays the plain object it is, a plain text stays a text.

import { invoke, listen, type InvokeArgs, type UnlistenFn } from './bridge';
import { describeError } from './errors';
import type { CommandName, Commands, EventName, Events } from './commands.generated';

/** The log line's prefix of a failed command, where the interface gives the command its own. */
const FAILURE_PREFIX: { readonly [C in CommandName]?: string } = {
  login: 'Login failed:',
  register: 'Registration failed:',
  logout: 'Logout failed:',
  get_current_user: 'Failed to get current user:',
  update_profile: 'Failed to update profile:',
  change_password: 'Failed to change password:',
  forgot_password: 'Forgot password request failed:',
  clear_user_caches: 'Failed to clear user caches:',
  switch_user_context: 'Failed to switch user context:',
  clear_user_context: 'Failed to clear user context:'
};

/** The prefix of the log line written when `cmd` fails. */
export function failurePrefix(cmd: CommandName): string {
  return FAILURE_PREFIX[cmd] ?? `Command ${cmd} failed:`;
}

/** The argument object without its absent members. */
function present(values: object): InvokeArgs {
  const out: InvokeArgs = {};
  for (const [key, value] of Object.entries(values)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/** Calls a command of the core by name; the generated wrappers are the usual way. */
export async function callCommand<C extends CommandName>(
  cmd: C,
  args?: Commands[C]['args']
): Promise<Commands[C]['answer']> {
  try {
    return await invoke<Commands[C]['answer']>(cmd, args === undefined ? undefined : present(args));
  } catch (error) {
    console.error(failurePrefix(cmd), describeError(error));
    throw error;
  }
}

/** Registers `handler` for the payloads of one event of the core. */
export function listenEvent<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<UnlistenFn> {
  return listen<Events[E]>(event, (envelope) => handler(envelope.payload));
}
