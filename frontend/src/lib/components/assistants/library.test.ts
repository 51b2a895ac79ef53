import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { summaryText } from '$lib/errors/explain';
import type { AssistantResponse, ImportValidationResponse } from '$lib/ipc';
import { installFakeBridge, removeBridge, type FakeBridge } from '$lib/ipc/testing/fake-bridge';
import { emptyForm, formFrom, isChanged, modelLabel, updateArgs } from './editor-form';
import { exportToFile } from './export';
import { ImportFlow, importOutcome } from './import-flow.svelte';
import { byOrigin, exportFileStem, favouritesFirst, shortDescription } from './library';

const assistant = (id: string, over: Partial<AssistantResponse> = {}): AssistantResponse => ({
  id,
  name: id,
  isDefault: false,
  isFavorite: false,
  enableContextInjection: true,
  enableWebSearch: false,
  contextStrategy: { strategy: 'sliding_window', minRecentMessages: 4, summarizationThresholdPercent: 80, recentMessagesToKeep: 10 },
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...over
});

let bridge: FakeBridge;
beforeAll(() => {
  bridge = installFakeBridge();
});
afterAll(() => removeBridge());
beforeEach(() => {
  vi.restoreAllMocks();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('the library rules', () => {
  it('puts favourites first and keeps the order within each group', () => {
    const list = [assistant('a'), assistant('b', { isFavorite: true }), assistant('c'), assistant('d', { isFavorite: true })];
    expect(favouritesFirst(list).map((a) => a.id)).toEqual(['b', 'd', 'a', 'c']);
    const mixed = [assistant('l'), assistant('m', { marketplaceId: 'mkt' })];
    expect(byOrigin(mixed, 'local').map((a) => a.id)).toEqual(['l']);
    expect(byOrigin(mixed, 'marketplace').map((a) => a.id)).toEqual(['m']);
    expect(byOrigin([assistant('l')], 'marketplace')).toEqual([]);
  });

  it.each([
    ['Café Bot #1', 'caf--bot--1'],
    ['!!!', '---'],
    ['', 'assistant'],
    [undefined, 'assistant'],
    ['Plain', 'plain']
  ])('names the export of %j %j', (name, stem) => {
    expect(exportFileStem(name)).toBe(stem);
  });

  it('cuts a description after 100 characters', () => {
    expect(shortDescription('x'.repeat(100))).toBe('x'.repeat(100));
    expect(shortDescription('x'.repeat(101))).toBe(`${'x'.repeat(100)}...`);
  });
});

describe('export', () => {
  it('writes the YAML to the picked file, and nothing when the dialog is cancelled', async () => {
    bridge.on('export_assistant', () => 'lanternix_version: "1.0"\n');
    const writes: unknown[] = [];
    bridge.on('plugin:fs|write_text_file', (args) => writes.push(args));
    bridge.on('plugin:dialog|save', () => '/home/u/caf--bot--1.lanternix.yaml');
    expect(await exportToFile({ id: 'a1', name: 'Café Bot #1' })).toBe('/home/u/caf--bot--1.lanternix.yaml');
    expect(bridge.invoke).toHaveBeenCalledWith('plugin:dialog|save', {
      options: {
        defaultPath: 'caf--bot--1.lanternix.yaml',
        filters: [{ name: 'Lanternix', extensions: ['lanternix.yaml', 'yaml'] }]
      }
    });
    expect(writes).toEqual([{ path: '/home/u/caf--bot--1.lanternix.yaml', contents: 'lanternix_version: "1.0"\n', options: {} }]);

    bridge.on('plugin:dialog|save', () => null);
    expect(await exportToFile({ id: 'a1', name: 'Café Bot #1' })).toBeNull();
    expect(writes).toHaveLength(1);
  });
});

describe('ImportFlow', () => {
  const valid = (over: Partial<ImportValidationResponse> = {}): ImportValidationResponse => ({
    isValid: true,
    errors: [],
    warnings: [],
    assistantConflicts: [],
    promptConflicts: [],
    flowConflicts: [],
    ...over
  });
  const result = { success: true, assistantsImported: 1, promptsImported: 0, flowsImported: 0, skipped: 0, renamed: [], errors: [] };

  beforeEach(() => {
    bridge.on('plugin:dialog|open', () => '/home/u/in.lanternix.yaml');
    bridge.on('plugin:fs|read_text_file', () => 'doc');
    bridge.on('execute_import', () => result);
  });

  it('imports a document without conflicts at once, with "skip"', async () => {
    bridge.on('validate_import', () => valid());
    const imported = vi.fn();
    const flow = new ImportFlow(imported);
    await flow.choose();
    expect(flow.step).toBe('done');
    expect(bridge.invoke).toHaveBeenCalledWith('execute_import', { content: 'doc', resolution: 'skip' });
    expect(imported).toHaveBeenCalledOnce();
  });

  it('asks about conflicts, then imports with the chosen resolution', async () => {
    bridge.on('validate_import', () => valid({ assistantConflicts: ['Helper'] }));
    const flow = new ImportFlow(() => {});
    await flow.choose();
    expect(flow.step).toBe('conflicts');
    flow.resolution = 'rename';
    await flow.runImport();
    expect(bridge.invoke).toHaveBeenCalledWith('execute_import', { content: 'doc', resolution: 'rename' });
    expect(flow.step).toBe('done');
  });

  it('lists the items the core will refuse before importing, then imports the rest', async () => {
    const refusal = "Assistant 'Bread Buddy' cannot be imported: Domain error: Invalid length for 'description': expected at most 500, got 600";
    const note = 'Export version 1.1 may not be fully compatible with current version 1.0';
    bridge.on('validate_import', () => valid({ warnings: [note, refusal] }));
    const flow = new ImportFlow(() => {});
    await flow.choose();
    expect(flow.step).toBe('review');
    expect(bridge.invoke.mock.calls.filter(([c]) => c === 'execute_import')).toHaveLength(0);
    expect(flow.refusals.map((i) => [i.kind, i.name, i.explanation.details])).toEqual([
      ['assistant', 'Bread Buddy', "Domain error: Invalid length for 'description': expected at most 500, got 600"]
    ]);
    expect(flow.notes.map((i) => i.explanation.details)).toEqual([note]);
    await flow.runImport();
    expect(bridge.invoke).toHaveBeenCalledWith('execute_import', { content: 'doc', resolution: 'skip' });
    expect(flow.step).toBe('done');
  });

  it('lists only the refusals that hold under the chosen resolution', async () => {
    const temperature = "Domain error: Invalid configuration for 'temperature': must be between 0 and 2";
    const notFound = "Not found: Prompt 'Notes' not found in import";
    bridge.on('validate_import', () =>
      valid({
        assistantConflicts: ['Helper'],
        promptConflicts: ['Notes'],
        warnings: [
          `Assistant 'Helper' cannot be imported with Rename or Overwrite: ${temperature}`,
          `Assistant 'Reader' cannot be imported with Rename or Overwrite: ${notFound}`,
          `Assistant 'Long' cannot be imported with Rename: Domain error: Invalid length for 'name': expected between 1 and 100, got 104`,
          `Assistant 'Fresh' cannot be imported: ${temperature}`
        ]
      })
    );
    const flow = new ImportFlow(() => {});
    await flow.choose();
    expect(flow.step).toBe('conflicts');
    const shown = () => [flow.refusals.map((i) => i.name), flow.refusesConflicts];
    // Skip passes the existing items by, and what uses them finds the library's own.
    expect(shown()).toEqual([['Fresh'], false]);
    flow.resolution = 'rename';
    expect(shown()).toEqual([['Helper', 'Reader', 'Long', 'Fresh'], true]);
    flow.resolution = 'overwrite';
    expect(shown()).toEqual([['Helper', 'Reader', 'Fresh'], true]);
    await flow.runImport();
    expect(bridge.invoke).toHaveBeenCalledWith('execute_import', { content: 'doc', resolution: 'overwrite' });
  });

  it('imports at once when the check has only notes', async () => {
    bridge.on('validate_import', () => valid({ warnings: ["Prompt 'Empty' has no versions"] }));
    const flow = new ImportFlow(() => {});
    await flow.choose();
    expect(flow.step).toBe('done');
  });

  const reads = () => bridge.invoke.mock.calls.filter(([c]) => c === 'plugin:fs|read_text_file');
  const checks = () => bridge.invoke.mock.calls.filter(([c]) => c === 'validate_import').length;

  it.each([
    // what is wrong, how, the error text, whether the same file may be tried again
    ['an invalid document, one error per line', () => bridge.on('validate_import', () => valid({ isValid: false, errors: ['a', 'b', 'c'] })), 'a\nb\nc', false],
    [
      'an unreadable document',
      () =>
        bridge.on('validate_import', () => {
          throw { type: 'Validation', data: { message: 'YAML parse error at line 2' } };
        }),
      'YAML parse error at line 2',
      false
    ],
    [
      'a file outside the scope',
      () =>
        bridge.on('plugin:fs|read_text_file', () => {
          throw 'forbidden path';
        }),
      'forbidden path',
      true
    ],
    [
      'a failure of the store',
      () =>
        bridge.on('validate_import', () => {
          throw { type: 'Storage', data: { message: 'Storage error: database is locked' } };
        }),
      'Storage error: database is locked',
      true
    ]
  ])('shows %s in the error state, with Retry only where the same file may pass', async (_what, arrange, text, retry) => {
    arrange();
    const before = reads().length;
    const flow = new ImportFlow(() => {});
    await flow.choose();
    expect([flow.step, flow.errorText, flow.canRetry]).toEqual(['error', text, retry]);
    expect(reads().at(-1)?.[1]).toEqual({ path: '/home/u/in.lanternix.yaml', options: { fatal: true } });
    if (retry) {
      await flow.retry();
      expect(reads().length - before).toBe(2);
      expect(flow.step).toBe('error');
    }
    // Another file: the dialog opens again.
    bridge.on('plugin:fs|read_text_file', () => 'doc');
    bridge.on('validate_import', () => valid());
    await flow.chooseAnother();
    expect(flow.step).toBe('done');
  });

  it.each([
    ['a NUL', 'name: x\nnote: ab\u0000c', { what: 'nul', line: 2, column: 9 }, 'This file is not a text file: it holds a NUL byte at line 2, column 9'],
    ['a control byte after an emoji', '🙂\u0007', { what: 'control', line: 1, column: 2 }, 'This file is not a text file: it holds a control byte at line 1, column 2'],
    [
      'bytes that are not UTF-8',
      'failed to read file at path: /home/u/in.lanternix.yaml: the file is not UTF-8 text: a malformed byte at line 4 column 7',
      { what: 'encoding', line: 4, column: 7 },
      'This file is not a text file: its bytes at line 4, column 7 are not UTF-8 text'
    ]
  ])('tells a file with %s that it is not text, before anything is sent, and offers no Retry', async (_what, read, found, shown) => {
    bridge.on('plugin:fs|read_text_file', () => {
      if (read.startsWith('failed to read')) throw read;
      return read;
    });
    const checked = checks();
    const flow = new ImportFlow(() => {});
    await flow.choose();
    expect([flow.step, flow.notText, flow.canRetry, checks() - checked]).toEqual(['error', found, false, 0]);
    expect(summaryText(flow.failureExplanation!.summary, 'en')).toBe(shown);
    expect(flow.failureExplanation!.details).toBeNull();
  });

  it.each([
    ['everything imported', { ...result }, 'success'],
    ['one imported, one refused', { ...result, success: false, promptsImported: 1, errors: ["Failed to import assistant 'A': too long"] }, 'partial'],
    ['imported, with an error text only', { ...result, errors: ['x'] }, 'partial'],
    ['nothing imported, the core refused', { ...result, success: false, assistantsImported: 0, errors: ["Failed to import assistant 'A': too long"] }, 'failed'],
    ['nothing imported, success false without a text', { ...result, success: false, assistantsImported: 0 }, 'failed'],
    ['everything skipped', { ...result, assistantsImported: 0, skipped: 2 }, 'none']
  ])('reports %s as %s', (_what, answer, outcome) => {
    expect(importOutcome(answer)).toBe(outcome);
  });

  it('counts an import the core refused as done, without tracking an import', async () => {
    const { tracker } = await import('$lib/analytics/track');
    const track = vi.spyOn(tracker, 'track');
    bridge.on('validate_import', () => valid());
    bridge.on('execute_import', () => ({ ...result, success: false, assistantsImported: 0, errors: ['refused'] }));
    const imported = vi.fn();
    const flow = new ImportFlow(imported);
    await flow.choose();
    expect([flow.step, flow.outcome]).toEqual(['done', 'failed']);
    expect(track.mock.calls.filter(([name]) => name === 'data.imported')).toEqual([]);
    expect(imported).toHaveBeenCalledOnce();
  });

  it('returns to the start on a cancelled dialog, and drops answers after a reset', async () => {
    bridge.on('plugin:dialog|open', () => null);
    const flow = new ImportFlow(() => {});
    await flow.choose();
    expect(flow.step).toBe('idle');

    let release!: (v: ImportValidationResponse) => void;
    bridge.on('plugin:dialog|open', () => '/home/u/in.lanternix.yaml');
    bridge.on('validate_import', () => new Promise((r) => (release = r)));
    const pending = flow.choose();
    await vi.waitFor(() => expect(release).toBeDefined());
    flow.reset();
    release(valid());
    await pending;
    expect(flow.step).toBe('idle');
    expect(bridge.invoke.mock.calls.filter(([c]) => c === 'execute_import')).toHaveLength(0);
  });
});

describe('the editor form', () => {
  it('leaves an untouched assistant without model, temperature and output limit unchanged, and saves the defaults', () => {
    const bare = assistant('a1', { name: 'Bare' });
    const form = formFrom(bare);
    expect(isChanged(form, bare)).toBe(false);
    expect(isChanged({ ...form, temperature: 0.9 }, bare)).toBe(true);
    expect(updateArgs('a1', form, false)).toMatchObject({ model: 'gpt-4o-mini', temperature: 0.7, maxTokens: 2048 });

    const full = assistant('a2', { model: 'gpt-4', temperature: 0.3, maxTokens: 1024, systemPrompt: 'p' });
    expect(isChanged(formFrom(full), full)).toBe(false);
    expect(isChanged({ ...formFrom(full), contextStrategy: 'none' }, full)).toBe(true);
  });

  it('never sends prompt or flow links, nor a subscribed assistant’s prompt', () => {
    const linked = assistant('a3', { promptId: 'p1', flowId: 'f1', systemPrompt: 'author prompt' });
    const args = updateArgs('a3', formFrom(linked), false);
    for (const key of ['promptId', 'promptVersionId', 'flowId', 'clearPrompt', 'clearFlow']) expect(args).not.toHaveProperty(key);
    expect(args.systemPrompt).toBe('author prompt');
    expect(updateArgs('a3', formFrom(linked), true).systemPrompt).toBeUndefined();
    expect(emptyForm().contextStrategy).toBe('sliding_window');
    expect([modelLabel('gpt-4'), modelLabel('o3')]).toEqual(['GPT-4', 'o3']);
  });
});
