// Test set-up (vite.config.ts): every language's table is loaded before a test file runs, so that
// a test may switch languages and read the new texts at once, as the interface does once a table
// has arrived.
import { LANGUAGE_CODES, loadTable } from '../languages';

export async function loadAllLanguages(): Promise<void> {
  await Promise.all(LANGUAGE_CODES.map((code) => loadTable(code)));
}

await loadAllLanguages();
