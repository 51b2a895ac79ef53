// The import dialog's steps: choose a file, check it with the core, ask how to treat names that
// exist already, import, and show the summary. A reset (the dialog closed) drops the answers of
// whatever was still running. The check names each item the import will refuse among its warnings
// while the file stays importable: those items are shown before anything is imported ("review",
// or beside the conflicts), and "Import" brings in the rest. The core answers an import whose items
// it refused with `success: false` and one error per item; the summary says so instead of claiming
// success.
// A file that is not text (a NUL, control bytes, bytes that are not UTF-8) is told so before
// anything is sent, with the place in the file that shows it. A file that failed its check, or that
// the core could not read, is the file's fault: the dialog offers another file, not Retry, which
// would read the same file again; Retry is offered where trying the same file again can succeed.

import { tracker } from '$lib/analytics/track';
import {
  describeError,
  executeImport,
  getErrorMessage,
  openDialog,
  readTextFile,
  validateImport,
  type ImportResultResponse,
  type ImportValidationResponse
} from '$lib/ipc';
import type { Explanation } from '$lib/errors/explain';
import {
  explainImportFailure,
  explainNotText,
  fileNote,
  notTextIn,
  notTextRead,
  refusedItem,
  refusedUnder,
  warnedItem,
  type ImportResolution,
  type NotText
} from '$lib/errors/import';
import { isCommandError } from '$lib/ipc';
import { EXPORT_FILTERS } from './library';

export type { ImportResolution };
/** "review": a file without clashing names whose check names items the import will refuse. */
export type ImportStep = 'idle' | 'validating' | 'error' | 'conflicts' | 'review' | 'importing' | 'done';
/**
 * What the summary reports: everything imported; some items imported and some refused; nothing
 * imported because the core refused items; nothing imported and nothing refused (all skipped).
 */
export type ImportOutcome = 'success' | 'partial' | 'failed' | 'none';

/** How many items an import brought in. */
export function importedCount(result: ImportResultResponse): number {
  return result.assistantsImported + result.promptsImported + result.flowsImported;
}

export function importOutcome(result: ImportResultResponse): ImportOutcome {
  const refused = !result.success || result.errors.length > 0;
  if (importedCount(result) > 0) return refused ? 'partial' : 'success';
  return refused ? 'failed' : 'none';
}

export class ImportFlow {
  step = $state<ImportStep>('idle');
  content = $state('');
  validation = $state<ImportValidationResponse | null>(null);
  resolution = $state<ImportResolution>('skip');
  result = $state<ImportResultResponse | null>(null);
  errorText = $state('');
  /** The failure behind the error state, when a call failed (not when the core refused items). */
  failure = $state<unknown>(null);
  /** What keeps the chosen file from being text, found before anything was sent. */
  notText = $state<NotText | null>(null);
  /** The file chosen last, which Retry reads again. */
  #path = $state<string | null>(null);

  #generation = 0;
  readonly #onImported: () => void;

  /** `onImported` runs after every import the core answered (the page reloads its list). */
  constructor(onImported: () => void) {
    this.#onImported = onImported;
  }

  get outcome(): ImportOutcome | null {
    return this.result ? importOutcome(this.result) : null;
  }

  /**
   * The items the check says the import will refuse under the chosen resolution, with their
   * reasons: an item whose name exists is refused only by the resolutions that would store it.
   */
  refusals = $derived(this.#warnings().flatMap((w) => warnedItem(w) ?? []).filter((i) => refusedUnder(i, this.resolution)));
  /** Whether some of the items whose names exist will be refused under the chosen resolution. */
  refusesConflicts = $derived(this.refusals.some((issue) => this.#conflicting(issue.kind, issue.name)));
  /** Why the file could not be checked or imported: it is not text, or a call failed. */
  failureExplanation = $derived<Explanation | null>(
    this.notText !== null ? explainNotText(this.notText) : this.failure === null ? null : explainImportFailure(this.failure)
  );
  /**
   * Whether trying the same file again can succeed: not for a file that is not text or that failed
   * its check, nor where the core refused its content (it would be read and refused alike).
   */
  canRetry = $derived(
    this.step === 'error' &&
      this.#path !== null &&
      this.notText === null &&
      this.validation?.isValid !== false &&
      !(isCommandError(this.failure) && this.failure.type === 'Validation') &&
      !(typeof this.failure === 'string' && /^invalid command message\b/.test(this.failure))
  );
  /** The check's other warnings: the format version, prompts without versions. */
  notes = $derived(this.#warnings().filter((w) => !warnedItem(w)).map(fileNote));
  /** Why the file cannot be imported at all, one issue per error of the check. */
  fileErrors = $derived(this.validation?.isValid === false ? this.validation.errors.map(fileNote) : []);
  /** The items the import refused, with their reasons. */
  refused = $derived(this.result?.errors.map(refusedItem) ?? []);

  #warnings(): string[] {
    return this.validation?.warnings ?? [];
  }

  #conflicting(kind: string | null, name: string | null): boolean {
    const v = this.validation;
    if (!v || name === null) return false;
    const names = kind === 'assistant' ? v.assistantConflicts : kind === 'prompt' ? v.promptConflicts : kind === 'flow' ? v.flowConflicts : [];
    return names.includes(name);
  }

  get hasConflicts(): boolean {
    const v = this.validation;
    return !!v && v.assistantConflicts.length + v.promptConflicts.length + v.flowConflicts.length > 0;
  }

  /** "Choose File": the open dialog, the file's text, the core's check, then the import or the question. */
  async choose(): Promise<void> {
    if (this.step !== 'idle') return;
    const generation = this.#generation;
    this.step = 'validating';
    let path: string | null | undefined;
    try {
      const picked = await openDialog({ multiple: false, filters: EXPORT_FILTERS });
      if (generation !== this.#generation) return;
      path = Array.isArray(picked) ? picked[0] : picked;
    } catch (error) {
      this.#fail(generation, error);
      return;
    }
    if (!path) {
      this.step = 'idle';
      return;
    }
    this.#path = path;
    await this.#check(path, generation);
  }

  /** Reads the file, tells a file that is not text, has the core check the rest, then goes on. */
  async #check(path: string, generation: number): Promise<void> {
    this.step = 'validating';
    this.errorText = '';
    this.failure = null;
    this.notText = null;
    this.validation = null;
    try {
      let content: string;
      try {
        content = await readTextFile(path, { fatal: true });
      } catch (error) {
        const found = notTextRead(error);
        if (found === null) throw error;
        this.#refuseText(generation, found);
        return;
      }
      if (generation !== this.#generation) return;
      const found = notTextIn(content);
      if (found !== null) {
        this.#refuseText(generation, found);
        return;
      }
      const validation = await validateImport({ content });
      if (generation !== this.#generation) return;
      this.content = content;
      this.validation = validation;
      if (!validation.isValid) {
        this.errorText = validation.errors.join('\n');
        this.step = 'error';
        return;
      }
    } catch (error) {
      this.#fail(generation, error);
      return;
    }
    if (this.hasConflicts) {
      this.step = 'conflicts';
    } else if (this.refusals.length > 0) {
      this.step = 'review';
    } else {
      await this.runImport();
    }
  }

  /** Imports the checked document with the chosen resolution. */
  async runImport(): Promise<void> {
    if (this.step !== 'validating' && this.step !== 'conflicts' && this.step !== 'review') return;
    const generation = this.#generation;
    this.step = 'importing';
    try {
      const result = await executeImport({ content: this.content, resolution: this.resolution });
      if (generation !== this.#generation) return;
      this.result = result;
      this.step = 'done';
      if (!result.success || result.errors.length > 0) console.error('Import refused items:', result.errors.join('; '));
      if (importedCount(result) > 0) {
        tracker.track('data.imported', {
          assistantsImported: result.assistantsImported,
          promptsImported: result.promptsImported,
          flowsImported: result.flowsImported
        });
      }
      // Also after a refusal: items imported before it (or overwritten) change the list.
      this.#onImported();
    } catch (error) {
      this.#fail(generation, error);
    }
  }

  /** "Retry" in the error state, where it can succeed: the same file read and checked again. */
  async retry(): Promise<void> {
    const path = this.#path;
    if (!this.canRetry || path === null) return;
    await this.#check(path, this.#generation);
  }

  /** "Choose File" in the error state: another file. */
  async chooseAnother(): Promise<void> {
    if (this.step !== 'error') return;
    this.reset();
    await this.choose();
  }

  reset(): void {
    this.#generation++;
    this.step = 'idle';
    this.content = '';
    this.validation = null;
    this.resolution = 'skip';
    this.result = null;
    this.errorText = '';
    this.failure = null;
    this.notText = null;
    this.#path = null;
  }

  #refuseText(generation: number, found: NotText): void {
    if (generation !== this.#generation) return;
    console.error('Import refused a file that is not text:', JSON.stringify(found));
    this.notText = found;
    this.step = 'error';
  }

  #fail(generation: number, error: unknown): void {
    if (generation !== this.#generation) return;
    console.error('Import failed:', describeError(error));
    this.errorText = getErrorMessage(error);
    this.failure = error ?? this.errorText;
    this.step = 'error';
  }
}
