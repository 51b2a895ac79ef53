// What the user copies from a message is the text as the model wrote it: the display breaks long
// runs of characters with zero-width spaces (render.ts, `breakLongRuns`), which a copy leaves out,
// and keeps the zero-width spaces the model wrote itself, which it marks (`[data-written]`).

import { RUN_BREAK } from './render';

/** Whether the zero-width space in `node` is the model's own. */
const written = (node: Node) => !!node.parentElement?.closest('[data-written]');

/**
 * For each zero-width space of `range`'s text, in order, whether it is the display's: the model's
 * own stand in a marked element.
 */
function displayBreaks(range: Range): boolean[] {
  const root = range.commonAncestorContainer;
  const breaks: boolean[] = [];
  const note = (node: Node, from: number, to: number) => {
    const data = (node as Text).data;
    for (let at = data.indexOf(RUN_BREAK, from); at >= 0 && at < to; at = data.indexOf(RUN_BREAK, at + 1)) breaks.push(!written(node));
  };
  if (root.nodeType === Node.TEXT_NODE) {
    note(root, range.startOffset, range.endOffset);
    return breaks;
  }
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!range.intersectsNode(node)) continue;
    const length = (node as Text).data.length;
    note(node, node === range.startContainer ? range.startOffset : 0, node === range.endContainer ? range.endOffset : length);
  }
  return breaks;
}

/** `text` without the zero-width spaces marked as the display's in `breaks` (one for each in `text`, in order). */
function withoutDisplayBreaks(text: string, breaks: boolean[]): string {
  let index = 0;
  return text.replace(/\u200b/g, (space) => (breaks[index++] === false ? space : ''));
}

/**
 * Answers a copy event whose selection holds the display's breaks with the selection without them,
 * as plain text and as HTML; any other copy is left to the page.
 */
export function copyWithoutBreaks(event: ClipboardEvent): void {
  const selection = document.getSelection();
  if (!event.clipboardData || !selection || selection.isCollapsed) return;
  const text = selection.toString();
  if (!text.includes(RUN_BREAK)) return;
  const breaks: boolean[] = [];
  const holder = document.createElement('div');
  for (let i = 0; i < selection.rangeCount; i++) {
    const range = selection.getRangeAt(i);
    breaks.push(...displayBreaks(range));
    holder.append(range.cloneContents());
  }
  if (!breaks.includes(true)) return;
  // The copied HTML keeps the marked spaces too.
  const walker = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) if (!written(node)) (node as Text).data = (node as Text).data.replaceAll(RUN_BREAK, '');
  const html = holder.innerHTML;
  event.clipboardData.setData('text/plain', withoutDisplayBreaks(text, breaks));
  event.clipboardData.setData('text/html', html);
  event.preventDefault();
}

let installed = false;

/** Listens for copies in the document, once however many messages ask. */
export function installCopyWithoutBreaks(): void {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  document.addEventListener('copy', copyWithoutBreaks);
}
