import { beforeEach, describe, expect, it, vi } from 'vitest';
import { applySuggestion, canApply, parseSuggestions, suggestionTypeLabel } from './suggestions';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('parseSuggestions', () => {
  it.each([
    ['an info word in another case', '```Suggested-Parameters\n{"temperature": 0.3}\n```', [['parameters', { temperature: 0.3 }]]],
    ['a tilde fence', '~~~suggested-metadata\n{"name": "Coach", "description": "Helps"}\n~~~', [['metadata', { name: 'Coach', description: 'Helps' }]]],
    ['a missing closing fence', '```suggested-system-prompt\nBe brief.\n', []],
    ['another info word', '```json\n{"temperature": 0.3}\n```', []],
    [
      'values of the wrong type left out',
      '```suggested-parameters\n{"model": "gpt-4o", "temperature": "0.3", "max_tokens": 4096}\n```',
      [['parameters', { model: 'gpt-4o', maxTokens: 4096 }]]
    ],
    ['a body that is not JSON', '```suggested-parameters\nwarmer please\n```', [['parameters', undefined]]],
    [
      'two blocks, in order',
      'First:\n```suggested-system-prompt\n  Be brief.  \n```\nthen\n```suggested-parameters\n{}\n```',
      [
        ['system-prompt', { systemPrompt: 'Be brief.' }],
        ['parameters', {}]
      ]
    ]
  ])('reads %s', (_what, text, expected) => {
    expect(parseSuggestions(text, 'm1').map((s) => [s.type, s.parsed])).toEqual(expected);
  });

  it('keeps the position of each block in the text', () => {
    const text = 'Try this: ```suggested-system-prompt\nX\n``` ok';
    const [s] = parseSuggestions(text, 'm9');
    expect(text.slice(s.startIndex, s.endIndex)).toBe('```suggested-system-prompt\nX\n```');
    expect(s.messageId).toBe('m9');
  });
});

describe('applying a suggestion', () => {
  const [prompt, params] = parseSuggestions(
    '```suggested-system-prompt\nYou are a coach.\n```\n```suggested-parameters\n{"model": "gpt-4o", "temperature": 0.3, "max_tokens": 4096}\n```',
    'm1'
  );

  it('gives the values it holds', () => {
    expect(applySuggestion(prompt)).toEqual({ systemPrompt: 'You are a coach.' });
    expect(applySuggestion(params)).toEqual({ model: 'gpt-4o', temperature: 0.3, maxTokens: 4096 });
    expect(applySuggestion({ ...params, parsed: undefined })).toEqual({});
  });

  it("never fills a subscribed assistant's locked prompt, but still sets its parameters", () => {
    const locked = { promptLocked: true };
    expect(canApply(prompt, locked)).toBe(false);
    expect(applySuggestion(prompt, locked)).toEqual({});
    expect(canApply(params, locked)).toBe(true);
    expect(applySuggestion(params, locked)).toEqual({ model: 'gpt-4o', temperature: 0.3, maxTokens: 4096 });
  });

  it('labels the types', () => {
    expect(['system-prompt', 'parameters', 'metadata', 'other'].map(suggestionTypeLabel)).toEqual([
      'System Prompt',
      'Parameters',
      'Metadata',
      'Suggestion'
    ]);
  });
});
