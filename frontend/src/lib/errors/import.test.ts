import { describe, expect, it } from 'vitest';
import { summaryText } from './explain';
import { fileNote, refusedItem, warnedItem } from './import';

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
      explanation: { summary: { text: 'Something new' }, details: null }
    });
    expect(refusedItem("Failed to import prompt 'P': Something new")).toMatchObject({ kind: 'prompt', name: 'P' });
    expect(warnedItem('Export version 2.0 may not be fully compatible with current version 1.0')).toBeNull();
    expect(refusedItem('Failed to import: Infrastructure error: refused')).toMatchObject({ kind: null, name: null });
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

  it('speaks Polish', () => {
    const issue = refusedItem("Failed to import flow 'F': Not found: Prompt 'Bad' not found in import");
    expect(summaryText(issue.explanation.summary, 'pl')).toBe('Korzysta z promptu „Bad”, który nie jest importowany');
    const long = warnedItem("Assistant 'A' cannot be imported: Domain error: Invalid length for 'description': expected at most 500, got 600")!;
    expect(summaryText(long.explanation.summary, 'pl')).toBe('Opis ma więcej niż 500 znaków');
  });
});
