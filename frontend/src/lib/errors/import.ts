// The core's words about an import, in the user's: each item it will refuse or did refuse, with the
// reason, and the notes and defects of a checked file. The core writes them for developers
// ("Assistant 'X' cannot be imported: Domain error: Invalid length for 'description': expected at
// most 500, got 600"); each reason is told in a short sentence of the interface's language, and the
// core's own text stays as the details under it. A reason no rule knows is shown as the core wrote it.

import type { TranslationKey } from '$lib/i18n';
import { getErrorMessage, isCommandError } from '$lib/ipc/errors';
import { explainError, type Explanation, type Summary } from './explain';

export type ImportItemKind = 'prompt' | 'flow' | 'assistant';
export type ImportResolution = 'skip' | 'rename' | 'overwrite';

/** A text of the core about one item of an import, or about the whole file (kind and name null). */
export interface ImportIssue {
  kind: ImportItemKind | null;
  name: string | null;
  explanation: Explanation;
  /**
   * Of an item the check says the import will refuse: the resolutions under which it will, or null
   * when it will whatever the resolution. (The check does not know the resolution the user picks:
   * an item whose name exists is refused only by the resolutions that store it, Skip passes it by.)
   */
  resolutions?: ImportResolution[] | null;
}

// How the check names an item the import will refuse (under every resolution, or "with" some), and
// how the import names one it refused.
const WARNED = /^(Prompt|Flow|Assistant) '([\s\S]*?)' cannot be imported(?: with ((?:Skip|Rename|Overwrite)(?:(?:, | or )(?:Skip|Rename|Overwrite))*))?: ([\s\S]*)$/;
const FAILED = /^Failed to import (prompt|flow|assistant) '([\s\S]*?)': ([\s\S]*)$/;

// The reasons the import gives. A value of the file that does not read names its key, what it
// should be and where it stands.
const BAD_VALUE = /Invalid input for '?([A-Za-z_]+)'?: expected ([\s\S]+?), got [\s\S]* at line (\d+) column (\d+)$/;
const MISSING_KEY = /Invalid input for '?([A-Za-z_]+)'?: the key is missing from the record at line (\d+) column (\d+)$/;
const NOT_IMPORTED = /^Not found: (Prompt|Flow) '([\s\S]*)' not found in import$/;
const REPEATED_VERSION = /Invalid input for '?versions'?: version number (\d+) occurs more than once/;
const LENGTH = /Invalid length for '?([A-Za-z_]+)'?: expected (?:between (\d+) and (\d+)|at most (\d+)|at least (\d+)), got (\d+)/;
const EMPTY = /Invalid input for '?(name|content|steps)'?:/;
const RANGE = /Invalid configuration for '?(temperature|max_tokens)'?: must be between (\S+) and (\S+)/;
const NO_FREE_NAME = /Could not generate unique name/;
const STORAGE = /Storage error: /;

// The check's notes and defects of the file.
const OTHER_VERSION = /^Export version ([\s\S]*) may not be fully compatible with current version /;
const NO_VERSIONS = /^Prompt '([\s\S]*)' has no versions$/;
const NO_ASSISTANT = /^Export type is 'assistant' but no assistant found$/;

const TOO_LONG: Record<string, TranslationKey> = {
  name: 'import.reasons.nameTooLong',
  description: 'import.reasons.descriptionTooLong',
  system_prompt: 'import.reasons.systemPromptTooLong',
  content: 'import.reasons.contentTooLong',
  steps: 'import.reasons.tooManySteps'
};
const EMPTY_KEYS: Record<string, TranslationKey> = {
  name: 'import.reasons.nameEmpty',
  content: 'import.reasons.contentEmpty',
  steps: 'import.reasons.noSteps'
};

// What a value should have been, by the core's words, and the sentence that says it; the range the
// import accepts, where the words name one, goes into the sentence.
const EXPECTED: [RegExp, TranslationKey][] = [
  [/^a number from (\S+) to (\S+)$/, 'import.reasons.notNumberInRange'],
  [/^a whole number from (\S+) to (\S+)$/, 'import.reasons.notWholeNumberInRange'],
  [/^a number within the range/, 'import.reasons.numberTooLarge'],
  [/^a number$/, 'import.reasons.notNumber'],
  [/^a whole number/, 'import.reasons.notWholeNumber'],
  [/^text$/, 'import.reasons.notText'],
  [/^true or false$/, 'import.reasons.notBoolean'],
  [/^a list$/, 'import.reasons.notList'],
  [/^a mapping/, 'import.reasons.notRecord']
];

function valueSummary(reason: string): Summary | null {
  let match = MISSING_KEY.exec(reason);
  if (match) return { key: 'import.reasons.missingKey', values: { field: match[1]!, line: match[2]!, column: match[3]! } };
  match = BAD_VALUE.exec(reason);
  if (!match) return null;
  const [, field, expected, line, column] = match;
  const values = { field: field!, line: line!, column: column! };
  for (const [pattern, key] of EXPECTED) {
    const range = pattern.exec(expected!);
    if (range) return { key, values: range[1] ? { ...values, min: range[1], max: range[2]! } : values };
  }
  return { key: 'import.reasons.badValue', values };
}

function reasonSummary(reason: string): Summary | null {
  const value = valueSummary(reason);
  if (value) return value;
  let match = NOT_IMPORTED.exec(reason);
  if (match) {
    const key = match[1] === 'Prompt' ? 'import.reasons.promptNotImported' : 'import.reasons.flowNotImported';
    return { key, values: { name: match[2]! } };
  }
  match = REPEATED_VERSION.exec(reason);
  if (match) return { key: 'import.reasons.duplicateVersion', values: { number: Number(match[1]) } };
  match = LENGTH.exec(reason);
  if (match) {
    const [, field, , high, most, , got] = match;
    const max = Number(high ?? most);
    if (TOO_LONG[field!] && !Number.isNaN(max) && Number(got) > max) return { key: TOO_LONG[field!]!, values: { max } };
  }
  match = EMPTY.exec(reason);
  if (match) return { key: EMPTY_KEYS[match[1]!]! };
  match = RANGE.exec(reason);
  if (match) {
    const key = match[1] === 'temperature' ? 'import.reasons.temperature' : 'import.reasons.maxTokens';
    return { key, values: { min: match[2]!, max: match[3]! } };
  }
  if (NO_FREE_NAME.test(reason)) return { key: 'import.reasons.noFreeName' };
  if (STORAGE.test(reason)) return { key: 'errors.storage' };
  return null;
}

/** Why the core refuses an item, in the user's words, with the core's text as the details. */
export function explainImportReason(reason: string): Explanation {
  const summary = reasonSummary(reason);
  if (summary) return { summary, details: reason };
  // A failure of the store or of another layer: the shared mapping knows those.
  return explainError(reason);
}

const KIND: Record<string, ImportItemKind> = { prompt: 'prompt', flow: 'flow', assistant: 'assistant' };

/** An item that the check says the import will refuse, and under which resolutions; null for a
 * note of the check. */
export function warnedItem(warning: string): ImportIssue | null {
  const match = WARNED.exec(warning);
  if (!match) return null;
  const [, kind, name, resolutions, reason] = match;
  return {
    kind: KIND[kind!.toLowerCase()]!,
    name: name!,
    explanation: explainImportReason(reason!),
    resolutions: resolutions ? (resolutions.toLowerCase().split(/, | or /) as ImportResolution[]) : null
  };
}

/** Whether the check's refusal holds for the import under this resolution. */
export function refusedUnder(issue: ImportIssue, resolution: ImportResolution): boolean {
  return !issue.resolutions || issue.resolutions.includes(resolution);
}

/** An item that the import refused, from one of its error lines; kind and name are null for a
 * failure of the whole import. */
export function refusedItem(error: string): ImportIssue {
  const match = FAILED.exec(error);
  if (match) return { kind: KIND[match[1]!]!, name: match[2]!, explanation: explainImportReason(match[3]!) };
  return { kind: null, name: null, explanation: explainError(error) };
}

/** A note of the check (the format version, a prompt without versions) or a defect of the file. */
export function fileNote(text: string): ImportIssue {
  let match = OTHER_VERSION.exec(text);
  if (match) return fileIssue({ key: 'import.reasons.otherVersion', values: { version: match[1]! } }, text);
  match = NO_VERSIONS.exec(text);
  if (match) return fileIssue({ key: 'import.reasons.noVersions', values: { name: match[1]! } }, text);
  if (NO_ASSISTANT.test(text)) return fileIssue({ key: 'import.reasons.noAssistant' }, text);
  return { kind: null, name: null, explanation: explainError(text) };
}

function fileIssue(summary: Summary, text: string): ImportIssue {
  return { kind: null, name: null, explanation: { summary, details: text } };
}

/** What keeps a file from being text, and where its first sign stands in the file. */
export interface NotText {
  what: 'nul' | 'control' | 'encoding';
  line: number;
  column: number;
}

// The bytes no text file holds: NUL and the control characters other than tab, line feed and
// carriage return (a YAML file may not hold them either).
const BINARY = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/;

/** The line and column (both from 1, the column in characters) of the character at `index`. */
function placeOf(text: string, index: number): { line: number; column: number } {
  let line = 1;
  let start = 0;
  for (let at = text.indexOf('\n'); at !== -1 && at < index; at = text.indexOf('\n', at + 1)) {
    line++;
    start = at + 1;
  }
  // A character outside the Basic Multilingual Plane is two UTF-16 units, and one character.
  const column = [...text.slice(start, index)].length + 1;
  return { line, column };
}

/** Where a file's text shows that the file is not text (a NUL or a control byte), or null. */
export function notTextIn(text: string): NotText | null {
  const match = BINARY.exec(text);
  if (!match) return null;
  return { what: match[0] === '\u0000' ? 'nul' : 'control', ...placeOf(text, match.index) };
}

// The shell's refusal of a file that is not UTF-8, read strictly.
const NOT_UTF8 = /the file is not UTF-8 text: a malformed byte at line (\d+) column (\d+)$/;

/** The shell's refusal of a file that is not UTF-8 as what keeps it from being text, or null. */
export function notTextRead(error: unknown): NotText | null {
  const match = typeof error === 'string' ? NOT_UTF8.exec(error) : null;
  return match ? { what: 'encoding', line: Number(match[1]), column: Number(match[2]) } : null;
}

const NOT_TEXT_KEYS: Record<NotText['what'], TranslationKey> = {
  nul: 'import.file.notTextNul',
  control: 'import.file.notTextControl',
  encoding: 'import.file.notTextEncoding'
};

/** "This file is not a text file…", with the file's own place of what shows it. */
export function explainNotText(found: NotText): Explanation {
  return { summary: { key: NOT_TEXT_KEYS[found.what], values: { line: found.line, column: found.column } }, details: null };
}

// A document the core could not read at all (a Validation error naming "content"): its description
// tells text that is not YAML from YAML that is no export (a data dump of more values than any export
// holds among them), and both from an export whose own keys do not read; each names its line and
// column where it has them.
const UNREADABLE = /YAML parsing failed: ([\s\S]*)$/;
const PLACE = / at line (\d+) column (\d+)$/;

/** Why a file could not be checked or imported, in the user's words, with the core's text as the details. */
export function explainImportFailure(error: unknown): Explanation {
  const text = getErrorMessage(error);
  const match = isCommandError(error) || typeof error === 'string' ? UNREADABLE.exec(text) : null;
  if (!match) return explainError(error);
  const description = match[1]!;
  if (description.startsWith('not a Lanternix export: ')) return { summary: { key: 'errors.notAnExport' }, details: text };
  const place = PLACE.exec(description);
  const values = place ? { line: place[1]!, column: place[2]! } : undefined;
  const syntax = description.startsWith('invalid YAML: ');
  const key: TranslationKey = syntax
    ? place ? 'import.file.syntax' : 'import.file.syntaxSomewhere'
    : place ? 'import.file.damaged' : 'import.file.damagedSomewhere';
  return { summary: { key, values }, details: text };
}
