// Writing one assistant's export document to a file the user picks in the save dialog.

import { exportAssistant, saveDialog, writeTextFile, type AssistantResponse } from '$lib/ipc';
import { EXPORT_EXTENSION, EXPORT_FILTERS, exportFileStem } from './library';

/** Answers "saved" or "cancelled" (nothing written); a failure reaches the caller. */
export async function exportToFile(assistant: Pick<AssistantResponse, 'id' | 'name'>): Promise<'saved' | 'cancelled'> {
  const yaml = await exportAssistant({ assistantId: assistant.id });
  const path = await saveDialog({ defaultPath: exportFileStem(assistant.name) + EXPORT_EXTENSION, filters: EXPORT_FILTERS });
  if (!path) return 'cancelled';
  await writeTextFile(path, yaml);
  return 'saved';
}
