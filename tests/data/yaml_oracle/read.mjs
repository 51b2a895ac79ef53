// Reads YAML texts with an independent YAML 1.2 reader (the npm package `yaml`, core schema) for the
// YAML tests of the core: node read.mjs IN OUT, where IN holds a JSON array of texts and OUT receives
// a JSON array with, per text, {"value": <the document as JSON>} or {"error": "<reason>"}.
import { readFileSync, writeFileSync } from 'node:fs';
import { parseDocument } from 'yaml';

const texts = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const results = texts.map((text) => {
  const doc = parseDocument(text, { version: '1.2', schema: 'core', uniqueKeys: true, prettyErrors: false });
  if (doc.errors.length > 0) return { error: doc.errors.map((e) => e.message).join('; ') };
  return { value: doc.toJS({ maxAliasCount: -1 }) };
});
writeFileSync(process.argv[3], JSON.stringify(results));
