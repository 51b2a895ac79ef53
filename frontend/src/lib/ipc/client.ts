// How the generated wrappers of commands.generated.ts reach the core. A call sends its argument
// object without its absent members (a command without arguments is called with no object),
// resolves with the core's answer, and on failure writes one line to the interface log (the
// command's prefix, then the error's type and message) and rethrows the failure unchanged: a
// CommandError stays the plain object it is, a plain text stays a text.
// A call and a listener belong to the user signed in when they start (owner.ts): an answer, a
// failure or an event that arrives after the user changed is dropped.

import { invoke, listen, type InvokeArgs, type UnlistenFn } from './bridge';
import { describeError } from './errors';
import { dropped, userGeneration } from './owner';
import { ANY_SIGN_IN_COMMANDS, type CommandName, type Commands, type EventName, type Events } from './commands.generated';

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
  clear_user_context: 'Failed to clear user context:',
  save_locale: 'Failed to save locale:'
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
  const owner = userGeneration();
  const stale = () => !ANY_SIGN_IN_COMMANDS.has(cmd) && owner !== userGeneration();
  let answer: Commands[C]['answer'];
  try {
    answer = await invoke<Commands[C]['answer']>(cmd, args === undefined ? undefined : present(args));
  } catch (error) {
    if (stale()) return droppedAnswer(cmd);
    console.error(failurePrefix(cmd), describeError(error));
    throw error;
  }
  return stale() ? droppedAnswer(cmd) : answer;
}

/** What a call answers when the user it was sent for is no longer signed in: nothing, ever. */
function droppedAnswer<T>(cmd: CommandName): Promise<T> {
  console.debug(`[IPC] ${cmd} answered for a previous user: dropped`);
  return dropped<T>();
}

/** Registers `handler` for the payloads of one event of the core. */
export function listenEvent<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<UnlistenFn> {
  const owner = userGeneration();
  return listen<Events[E]>(event, (envelope) => {
    // Every event of the core's streams (chat, creation, wizard, refinement, support) is one user's.
    if (owner === userGeneration()) handler(envelope.payload);
  });
}
