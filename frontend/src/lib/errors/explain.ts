// What the user reads when something fails. The core's failures (a CommandError, or a text that an
// event or the shell carries) are written for developers: "Network request failed: Middleware
// request failed: error sending request for url (...)". Each is told in a short sentence of the
// interface's language, and the core's own text is kept as the details under it. A text that is
// already meant for people (the interface's own, or a rule of the core such as "Assistant name
// 'X' already exists") is shown as it stands.

import { translate, type TranslationKey, type TranslationValues } from '$lib/i18n';
import { getErrorMessage, isCommandError, UNKNOWN_ERROR } from '$lib/ipc/errors';

export type Summary = { key: TranslationKey; values?: TranslationValues } | { text: string };

export interface Explanation {
  summary: Summary;
  /** The core's own text, shown on request; null when the summary is that text. */
  details: string | null;
}

/** Fields of the core's length and input rules, by the name the core gives them. */
const FIELDS: Record<string, 'name' | 'description' | 'systemPrompt' | 'title' | 'message'> = {
  name: 'name',
  description: 'description',
  system_prompt: 'systemPrompt',
  systemPrompt: 'systemPrompt',
  // The default system prompt of the settings (`save_system_prompt`).
  prompt: 'systemPrompt',
  title: 'title',
  message: 'message',
  content: 'message',
  // A new prompt's first version (`create_prompt`).
  initialContent: 'message',
  initial_content: 'message'
};

const EMPTY_FIELDS = new Set(['name', 'title', 'message']);

const LENGTH = /Invalid length for '?([A-Za-z_]+)'?: expected (?:between (\d+) and (\d+)|at most (\d+)|at least (\d+)), got (\d+)/;
const EMPTY_INPUT = /Invalid input for '?([A-Za-z_]+)'?: .*(?:cannot|can't|must not) be empty/i;
const NOT_AN_EXPORT = /YAML parsing failed: not a Lanternix export|not a valid Lanternix export/;
const HTTP_STATUS = /HTTP error (\d{3})|API error \(status (\d{3})\)/;
const OFFLINE =
  /Network request failed|Middleware request failed|error sending request|Could not connect|Couldn't connect|Connection refused|Failed to connect|Could not resolve|timed out|Cloud sync failed/i;
const INTERRUPTED = /Stream error|stream error|Continue error/;
// The core's own limits on what a server sends: the answer that never ended, and the one too large
// (the server's fault, whatever status or carrier the text names).
const TOO_SLOW = /did not end within the limit of/;
const TOO_MUCH = /the server sent too much/;
// A server that was reached and then answered nothing in time (no answer head, no streamed piece
// for the idle limit, an ordinary answer past its time limit): slow, not unreachable. A time-out
// while connecting keeps the transport's words and reads as unreachable.
const SERVER_SLOW = /the server took too long/;
// A server that read the request and then ended the connection (reset it, or closed it with no
// answer or half of one): reached and failing, not out of reach. A streamed answer cut so is told
// as interrupted.
const SERVER_GONE = /the server closed the connection/;
// A server that answered with something that cannot be read (not JSON, or not what was asked for):
// failing, whatever carried the text ("Network request failed: ..." included).
const SERVER_UNREADABLE = /the server sent an answer that could not be read/;
// A request that reached the server and then got no answer that says what became of it: it may have
// been carried out, and was not sent again. A registration so ended may have made the account.
const ACCOUNT_MAY_EXIST = /The account may exist/;
const OUTCOME_UNKNOWN = /may have carried out the request/;
// The system keychain, which holds the stored sign-in: locked (nothing is read or changed in it until
// the user unlocks it), or silent (it did not answer in time and may still). Neither is the user's
// data failing, nor a matter of permissions.
const KEYCHAIN_LOCKED = /system keychain is locked/i;
const KEYCHAIN_SILENT = /system keychain did not answer/i;
// The shell's refusal of a command message the page sent that it could not read (a NUL in a text,
// a broken character): the place it names is in that message, which the user never saw; it is
// told without it.
const COMMAND_MESSAGE = /^invalid command message\b/;
const MESSAGE_PLACE = / at line \d+ column \d+/g;

function lengthRule(text: string): Summary | null {
  const match = LENGTH.exec(text);
  if (!match) return null;
  const [, rawField, low, high, most, least, got] = match;
  const field = FIELDS[rawField!] ?? null;
  const actual = Number(got);
  const max = Number(high ?? most ?? NaN);
  const min = Number(low ?? least ?? NaN);
  if (!Number.isNaN(max) && actual > max) {
    return { key: `errors.tooLong.${field ?? 'other'}` as TranslationKey, values: { max } };
  }
  if (!Number.isNaN(min) && actual < min && actual === 0) {
    return { key: `errors.empty.${field && EMPTY_FIELDS.has(field) ? field : 'other'}` as TranslationKey };
  }
  return null;
}

function emptyRule(text: string): Summary | null {
  const match = EMPTY_INPUT.exec(text);
  if (!match) return null;
  const field = FIELDS[match[1]!] ?? null;
  return { key: `errors.empty.${field && EMPTY_FIELDS.has(field) ? field : 'other'}` as TranslationKey };
}

function statusRule(text: string): Summary | null {
  const match = HTTP_STATUS.exec(text);
  if (!match) return null;
  const status = Number(match[1] ?? match[2]);
  if (status === 401 || status === 403) return { key: 'errors.signIn' };
  if (status === 429) return { key: 'errors.rateLimit' };
  if (status >= 500) return { key: 'errors.serverTrouble' };
  return { key: 'errors.refused' };
}

/** A summary from what the text says, whatever carried it; null when nothing is recognised. */
function fromText(text: string): Summary | null {
  if (KEYCHAIN_LOCKED.test(text)) return { key: 'errors.keychainLocked' };
  if (KEYCHAIN_SILENT.test(text)) return { key: 'errors.keychainSilent' };
  if (NOT_AN_EXPORT.test(text)) return { key: 'errors.notAnExport' };
  if (ACCOUNT_MAY_EXIST.test(text)) return { key: 'errors.accountMayExist' };
  if (OUTCOME_UNKNOWN.test(text)) return { key: 'errors.outcomeUnknown' };
  const rule = lengthRule(text) ?? emptyRule(text);
  if (rule) return rule;
  if (TOO_MUCH.test(text)) return { key: 'errors.serverSentTooMuch' };
  if (TOO_SLOW.test(text)) return { key: 'errors.answerTooSlow' };
  if (SERVER_SLOW.test(text)) return { key: 'errors.serverTooSlow' };
  const status = statusRule(text);
  if (status) return status;
  if (SERVER_GONE.test(text)) return { key: INTERRUPTED.test(text) ? 'errors.interrupted' : 'errors.serverTrouble' };
  if (SERVER_UNREADABLE.test(text)) return { key: 'errors.serverTrouble' };
  if (OFFLINE.test(text)) return { key: 'errors.offline' };
  if (INTERRUPTED.test(text)) return { key: 'errors.interrupted' };
  return null;
}

/** The summary of a core failure that no text rule recognised, by its kind. */
function fromKind(type: string, text: string): Summary {
  switch (type) {
    case 'Network':
      return { key: 'errors.offline' };
    case 'Authentication':
      return { key: 'errors.signIn' };
    case 'Unauthorized':
      return { key: 'errors.signInFirst' };
    case 'RateLimit':
      return { key: 'errors.rateLimit' };
    case 'Storage':
      return { key: 'errors.storage' };
    case 'Configuration':
      return { key: 'errors.configuration' };
    case 'NotFound':
      return { key: 'errors.notFound' };
    case 'Internal':
      return { key: 'errors.internal' };
    default:
      // Validation and ApiError: the rule the core or the service broke, in its own words.
      return { text };
  }
}

/** Whether a failure text tells of a server that was reached and took too long. */
export function tellsOfSlowServer(text: string): boolean {
  return TOO_SLOW.test(text) || SERVER_SLOW.test(text);
}

/** Whether a failure text tells of a server that was reached and then ended the connection. */
export function tellsOfServerHangingUp(text: string): boolean {
  return SERVER_GONE.test(text);
}

/** Whether a text of the core tells that the system keychain is locked. */
export function tellsOfLockedKeychain(text: string): boolean {
  return KEYCHAIN_LOCKED.test(text);
}

/**
 * Whether a failure keeps the stored sign-in in the system keychain out of reach for now (the
 * keychain is locked, or did not answer): it stays stored, and may be read once the keychain gives it.
 */
export function keychainHoldsTheSignIn(error: unknown): boolean {
  if (!isCommandError(error) || error.type !== 'Storage') return false;
  const text = getErrorMessage(error);
  return KEYCHAIN_LOCKED.test(text) || KEYCHAIN_SILENT.test(text);
}

/** Whether a failure text tells of a server whose answer could not be read. */
export function tellsOfUnreadableAnswer(text: string): boolean {
  return SERVER_UNREADABLE.test(text);
}

export function explainError(error: unknown): Explanation {
  const text = getErrorMessage(error);
  if (COMMAND_MESSAGE.test(text)) return { summary: { key: 'errors.unsendable' }, details: text.replace(MESSAGE_PLACE, '') };
  if (isCommandError(error)) {
    const summary = fromText(text) ?? fromKind(String(error.type), text);
    return { summary, details: 'text' in summary ? null : text };
  }
  if (typeof error !== 'string' && !(error instanceof Error)) return { summary: { key: 'errors.unknown' }, details: null };
  if (text === UNKNOWN_ERROR) return { summary: { key: 'errors.unknown' }, details: null };
  const summary = fromText(text);
  return summary ? { summary, details: text } : { summary: { text }, details: null };
}

export function summaryText(summary: Summary, language?: string): string {
  return 'text' in summary ? summary.text : translate(summary.key, language, summary.values);
}

/** The short text of a failure, in the given language or the current one. */
export function errorSummary(error: unknown, language?: string): string {
  return summaryText(explainError(error).summary, language);
}
