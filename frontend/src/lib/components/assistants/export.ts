// Writing one assistant's export document to a file the user picks in the save dialog.

import { exportAssistant, saveDialog, writeTextFile, type AssistantResponse } from '$lib/ipc';
import { EXPORT_EXTENSION, EXPORT_FILTERS, exportFileStem } from './library';

/** Answers the path written, or null when the user cancelled (nothing written); a failure reaches the caller. */
export async function exportToFile(assistant: Pick<AssistantResponse, 'id' | 'name'>): Promise<string | null> {
  const yaml = await exportAssistant({ assistantId: assistant.id });
  const path = await saveDialog({ defaultPath: exportFileStem(assistant.name) + EXPORT_EXTENSION, filters: EXPORT_FILTERS });
  if (!path) return null;
  await writeTextFile(path, yaml);
  return path;
}

/** The last part of a path, as the user knows the file. */
export function fileName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}
