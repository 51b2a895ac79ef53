import { describe, expect, it } from 'vitest';
import { LANGUAGE_CODES, loadTable, type LanguageCode } from './languages';
import type { TranslationTree } from './types';

const TRANSLATIONS = Object.fromEntries(
  await Promise.all(LANGUAGE_CODES.map(async (code) => [code, await loadTable(code)] as const))
) as Record<LanguageCode, TranslationTree>;

/** Every text of a table, keyed by its dot-joined path. */
function leaves(tree: TranslationTree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, node] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${name}` : name;
    if (typeof node === 'string') out.set(path, node);
    else for (const [k, v] of leaves(node, path)) out.set(k, v);
  }
  return out;
}

function markers(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);
}

const english = leaves(TRANSLATIONS.en);

describe('the English table', () => {
  it('holds 557 texts in 22 groups, two to four segments deep', () => {
    expect(english.size).toBe(557);
    expect(Object.keys(TRANSLATIONS.en)).toHaveLength(22);
    for (const key of english.keys()) expect(key.split('.').length, key).toBeGreaterThanOrEqual(2);
    for (const key of english.keys()) expect(key.split('.').length, key).toBeLessThanOrEqual(4);
  });

  it('keeps the tables in the order of the language codes', () => {
    expect(Object.keys(TRANSLATIONS)).toEqual([...LANGUAGE_CODES]);
  });

  it('has no empty text and no marker twice in one text', () => {
    for (const [key, text] of english) {
      expect(text.trim(), key).not.toBe('');
      const names = markers(text);
      expect(new Set(names).size, key).toBe(names.length);
    }
  });
});

// Keys a translated table deliberately lacks; each is served in English.
const KEPT_GAPS: Record<string, readonly string[]> = {
  pl: [],
  de: [],
  ru: [],
  fr: [],
  uk: []
};

const PERSONA: Record<string, string> = { pl: 'Pipkin', de: 'Pipkin', fr: 'Pipkin', ru: 'Пипкин', uk: 'Піпкін' };

describe.each(LANGUAGE_CODES.filter((code) => code !== 'en'))('the %s table', (code) => {
  const table = leaves(TRANSLATIONS[code]);

  it('has the English keys in the English order, less its kept gaps', () => {
    const expected = [...english.keys()].filter((key) => !KEPT_GAPS[code].includes(key));
    expect([...table.keys()]).toEqual(expected);
  });

  it('keeps the placeholders of every text', () => {
    for (const [key, text] of table) {
      expect(markers(text).sort(), key).toEqual(markers(english.get(key)!).sort());
      expect(text.trim(), key).not.toBe('');
    }
  });

  it('writes the product name in Latin letters and the persona in its local form', () => {
    for (const [key, source] of english) {
      const text = table.get(key);
      if (text === undefined) continue;
      if (source.includes('Lanternix')) expect(text, key).toContain('Lanternix');
      if (source.includes('Pipkin')) expect(text, key).toContain(PERSONA[code]);
    }
  });
});

describe('the German table', () => {
  it('addresses the user formally throughout, never with du', () => {
    const informal = /\b(du|dich|dir|dein|deine|deinen|deinem|deiner|deines|euch|euer)\b/i;
    const hits = [...leaves(TRANSLATIONS.de)].filter(([, text]) => informal.test(text)).map(([key]) => key);
    expect(hits).toEqual([]);
  });
});

