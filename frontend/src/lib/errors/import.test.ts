import { describe, expect, it } from 'vitest';
import { summaryText } from './explain';
import { explainImportFailure, fileNote, refusedItem, refusedUnder, warnedItem } from './import';

describe('the core’s words about an import, in the user’s', () => {
  // reason the core gives for an item -> what the user reads
  it.each([
    ["Domain error: Invalid length for 'description': expected at most 500, got 600", 'The description is longer than 500 characters'],
    ["Domain error: Invalid length for 'name': expected between 1 and 100, got 101", 'The name is longer than 100 characters'],
    ["Domain error: Invalid length for 'system_prompt': expected at most 4000, got 4001", 'The system prompt is longer than 4000 characters'],
    ["Domain error: Invalid length for 'content': expected between 1 and 100000, got 100001", 'A version is longer than 100000 characters'],
    ["Domain error: Invalid length for 'steps': expected between 1 and 50, got 51", 'The flow has more than 50 steps'],
    ["Domain error: Invalid input for 'name': Prompt name cannot be empty", 'The name is empty'],
    ["Domain error: Invalid input for 'content': Prompt content cannot be empty", 'A version has no text'],
    ["Domain error: Invalid input for 'steps': Flow must have at least one step", 'The flow has no steps'],
    ["Domain error: Invalid configuration for 'temperature': must be between 0 and 2", 'The temperature must be between 0 and 2'],
    ["Domain error: Invalid configuration for 'max_tokens': must be between 256 and 16384", 'The maximum of tokens must be between 256 and 16384'],
    ["Domain error: Invalid input for 'versions': version number 2 occurs more than once", 'Version 2 appears more than once'],
    ["Not found: Prompt 'Draft's notes' not found in import", 'It uses the prompt "Draft\'s notes", which is not imported'],
    ["Not found: Flow 'Daily' not found in import", 'It uses the flow "Daily", which is not imported'],
    ['Invalid state: Could not generate unique name after 1000 attempts', 'No free name could be found for it'],
    ['Domain error: Business rule violated: Storage error: disk I/O error', "Your data couldn't be read or saved"]
  ])('%s', (reason, shown) => {
    const warned = warnedItem(`Assistant 'Bread Buddy' cannot be imported: ${reason}`)!;
    const refused = refusedItem(`Failed to import assistant 'Bread Buddy': ${reason}`);
    for (const issue of [warned, refused]) {
      expect([issue.kind, issue.name]).toEqual(['assistant', 'Bread Buddy']);
      expect(summaryText(issue.explanation.summary, 'en')).toBe(shown);
      expect(issue.explanation.details).toBe(reason);
    }
  });

  it('names the kind and the whole name of each item, and keeps a reason it does not know as written', () => {
    expect(warnedItem("Flow 'It's: odd' cannot be imported: Something new")).toEqual({
      kind: 'flow',
      name: "It's: odd",
      explanation: { summary: { text: 'Something new' }, details: null },
      resolutions: null
    });
    expect(refusedItem("Failed to import prompt 'P': Something new")).toMatchObject({ kind: 'prompt', name: 'P' });
    expect(warnedItem('Export version 2.0 may not be fully compatible with current version 1.0')).toBeNull();
    expect(refusedItem('Failed to import: Infrastructure error: refused')).toMatchObject({ kind: null, name: null });
  });

  it('takes the count of a text the check gives once for several items', () => {
    const warned = warnedItem(
      "Assistant 'Same' cannot be imported with Rename: Invalid state: Could not generate unique name after 1000 attempts (4000 times)"
    )!;
    expect(warned).toMatchObject({ kind: 'assistant', name: 'Same', resolutions: ['rename'], count: 4000 });
    expect(summaryText(warned.explanation.summary, 'en')).toBe('No free name could be found for it');
    expect(warnedItem("Assistant 'A' cannot be imported: Something new")).not.toHaveProperty('count');
    expect(fileNote("Prompt 'P' has no versions (3 times)")).toMatchObject({ count: 3 });
  });

  it('tells the notes and defects of a file', () => {
    const cases: [string, string, string][] = [
      ['Export version 2.0 may not be fully compatible with current version 1.0', 'The file comes from format version 2.0 and may not import fully', 'Plik pochodzi z wersji formatu 2.0 i może nie zaimportować się w całości'],
      ["Prompt 'Empty' has no versions", 'The prompt "Empty" has no versions; it is imported without them', 'Prompt „Empty” nie ma wersji; zostanie zaimportowany bez nich'],
      ["Export type is 'assistant' but no assistant found", 'The file should hold one assistant, but holds none', 'Plik powinien zawierać jednego asystenta, ale nie zawiera żadnego']
    ];
    for (const [text, english, polish] of cases) {
      const note = fileNote(text);
      expect(summaryText(note.explanation.summary, 'en')).toBe(english);
      expect(summaryText(note.explanation.summary, 'pl')).toBe(polish);
      expect(note.explanation.details).toBe(text);
    }
  });

  // A value of the file that does not read: the item alone is refused, naming the key and where.
  it.each([
    // The range each numeric key accepts, as the core names it.
    ["Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `warm` at line 7 column 16", 'The value of "temperature" at line 7, column 16 is not a number from 0 to 2', 'Wartość „temperature” w wierszu 7, kolumnie 16 nie jest liczbą od 0 do 2'],
    ["Domain error: Invalid input for 'temperature': expected a number from 0 to 2, got `.nan` at line 9 column 16", 'The value of "temperature" at line 9, column 16 is not a number from 0 to 2', 'Wartość „temperature” w wierszu 9, kolumnie 16 nie jest liczbą od 0 do 2'],
    ["Domain error: Invalid input for 'max_tokens': expected a whole number from 256 to 16384, got `-5` at line 8 column 15", 'The value of "max_tokens" at line 8, column 15 is not a whole number from 256 to 16384', 'Wartość „max_tokens” w wierszu 8, kolumnie 15 nie jest liczbą całkowitą od 256 do 16384'],
    ["Domain error: Invalid input for 'version_number': expected a whole number from 0 to 4294967295, got `-1` at line 7 column 22", 'The value of "version_number" at line 7, column 22 is not a whole number from 0 to 4294967295', 'Wartość „version_number” w wierszu 7, kolumnie 22 nie jest liczbą całkowitą od 0 do 4294967295'],
    // Words of an earlier core, without a range.
    ["Domain error: Invalid input for 'temperature': expected a number, got `warm` at line 7 column 16", 'The value of "temperature" at line 7, column 16 is not a number', 'Wartość „temperature” w wierszu 7, kolumnie 16 nie jest liczbą'],
    ["Domain error: Invalid input for 'temperature': expected a number within the range of 64-bit floating point, got `1e999` at line 9 column 16", 'The number in "temperature" at line 9, column 16 is too large', 'Liczba w „temperature” w wierszu 9, kolumnie 16 jest za duża'],
    ["Domain error: Invalid input for 'name': expected text, got map at line 5 column 9", 'The value of "name" at line 5, column 9 is not text', 'Wartość „name” w wierszu 5, kolumnie 9 nie jest tekstem'],
    ["Domain error: Invalid input for 'is_favorite': expected true or false, got null at line 6 column 16", 'The value of "is_favorite" at line 6, column 16 is neither true nor false', 'Wartość „is_favorite” w wierszu 6, kolumnie 16 nie jest ani true, ani false'],
    ["Domain error: Invalid input for 'versions': expected a list, got null at line 6 column 13", 'The value of "versions" at line 6, column 13 is not a list', 'Wartość „versions” w wierszu 6, kolumnie 13 nie jest listą'],
    ["Domain error: Invalid input for 'assistants': expected a mapping of keys and values, got `12` at line 5 column 3", 'The entry of "assistants" at line 5, column 3 has no keys and values', 'Wpis „assistants” w wierszu 5, kolumnie 3 nie zawiera kluczy i wartości'],
    ["Domain error: Invalid input for 'name': the key is missing from the record at line 5 column 3", '"name" is missing from the entry at line 5, column 3', 'We wpisie w wierszu 5, kolumnie 3 brakuje „name”'],
    ["Domain error: Invalid input for 'order': expected something new, got `x` at line 2 column 4", 'The value of "order" at line 2, column 4 cannot be used', 'Wartości „order” w wierszu 2, kolumnie 4 nie można użyć']
  ])('%s', (reason, english, polish) => {
    const refused = refusedItem(`Failed to import assistant 'Warm': ${reason}`);
    expect([refused.kind, refused.name]).toEqual(['assistant', 'Warm']);
    expect(summaryText(refused.explanation.summary, 'en')).toBe(english);
    expect(summaryText(refused.explanation.summary, 'pl')).toBe(polish);
    expect(refused.explanation.details).toBe(reason);
  });

  it('tells under which resolutions the check says an item will be refused', () => {
    const reason = "Domain error: Invalid configuration for 'temperature': must be between 0 and 2";
    const cases: [string, string[] | null][] = [
      [`Assistant 'Helper' cannot be imported: ${reason}`, null],
      [`Assistant 'Helper' cannot be imported with Rename or Overwrite: ${reason}`, ['rename', 'overwrite']],
      [`Assistant 'Helper' cannot be imported with Rename: ${reason}`, ['rename']],
      [`Assistant 'Helper' cannot be imported with Skip, Rename or Overwrite: ${reason}`, ['skip', 'rename', 'overwrite']]
    ];
    for (const [warning, resolutions] of cases) {
      const issue = warnedItem(warning)!;
      expect([issue.kind, issue.name, issue.resolutions, issue.explanation.details]).toEqual(['assistant', 'Helper', resolutions, reason]);
      expect(summaryText(issue.explanation.summary, 'en')).toBe('The temperature must be between 0 and 2');
      expect(['skip', 'rename', 'overwrite'].filter((r) => refusedUnder(issue, r as 'skip'))).toEqual(resolutions ?? ['skip', 'rename', 'overwrite']);
    }
  });

  it('tells a file that is not YAML, and where, from one that is no export and from a damaged export', () => {
    const failure = (description: string) => ({ type: 'Validation', data: { message: `YAML parsing failed: ${description}`, field: 'content' } });
    const cases: [string, string, string][] = [
      [
        "invalid YAML: while parsing a flow sequence: did not find expected ',' or ']' at line 7 column 1",
        'The file is not valid YAML: there is an error at line 7, column 1',
        'Plik nie jest poprawnym YAML-em: błąd w wierszu 7, kolumnie 1'
      ],
      ['invalid YAML: something odd', 'The file is not valid YAML', 'Plik nie jest poprawnym YAML-em'],
      [
        'not a Lanternix export: missing field `lanternix_version` at line 1 column 1',
        'This file is not a Lanternix export',
        'Ten plik nie jest eksportem Lanternix'
      ],
      [
        'export_type: unknown variant `Library`, expected `assistant` or `library` at line 3 column 14',
        'The file is a Lanternix export, but it cannot be read at line 3, column 14',
        'Plik jest eksportem Lanternix, ale nie da się go odczytać w wierszu 3, kolumnie 14'
      ],
      ['the document expands beyond the size of its text', 'The file is a Lanternix export, but it cannot be read', 'Plik jest eksportem Lanternix, ale nie da się go odczytać'],
      ['not a Lanternix export: more than 3145728 values at line 3145729 column 3', 'This file is not a Lanternix export', 'Ten plik nie jest eksportem Lanternix']
    ];
    for (const [description, english, polish] of cases) {
      const explained = explainImportFailure(failure(description));
      expect(summaryText(explained.summary, 'en')).toBe(english);
      expect(summaryText(explained.summary, 'pl')).toBe(polish);
      expect(explained.details).toBe(`YAML parsing failed: ${description}`);
    }
    // Other failures as everywhere else.
    expect(explainImportFailure('forbidden path')).toEqual({ summary: { text: 'forbidden path' }, details: null });
  });

  it('speaks Polish', () => {
    const issue = refusedItem("Failed to import flow 'F': Not found: Prompt 'Bad' not found in import");
    expect(summaryText(issue.explanation.summary, 'pl')).toBe('Korzysta z promptu „Bad”, który nie jest importowany');
    const long = warnedItem("Assistant 'A' cannot be imported: Domain error: Invalid length for 'description': expected at most 500, got 600")!;
    expect(summaryText(long.explanation.summary, 'pl')).toBe('Opis ma więcej niż 500 znaków');
  });
});
