// What the user copies from a message is the text as the model wrote it: the display breaks long
// runs of characters with zero-width spaces (render.ts, `breakLongRuns`), which a copy leaves out.

import { RUN_BREAK } from './render';

/**
 * Answers a copy event whose selection holds the display's breaks with the selection without them,
 * as plain text and as HTML; any other copy is left to the page.
 */
export function copyWithoutBreaks(event: ClipboardEvent): void {
  const selection = document.getSelection();
  if (!event.clipboardData || !selection || selection.isCollapsed) return;
  const text = selection.toString();
  if (!text.includes(RUN_BREAK)) return;
  const holder = document.createElement('div');
  for (let i = 0; i < selection.rangeCount; i++) holder.append(selection.getRangeAt(i).cloneContents());
  event.clipboardData.setData('text/plain', text.replaceAll(RUN_BREAK, ''));
  event.clipboardData.setData('text/html', holder.innerHTML.replaceAll(RUN_BREAK, ''));
  event.preventDefault();
}

let installed = false;

/** Listens for copies in the document, once however many messages ask. */
export function installCopyWithoutBreaks(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener('copy', copyWithoutBreaks);
}
