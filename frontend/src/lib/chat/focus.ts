// Where a chat may put the focus on its own. A chat's field takes the focus when it becomes usable
// (the page opened, a send ended, an answer came in), and its error overlay takes it when it
// appears; but an answer takes a while, and meanwhile the user may have started typing elsewhere:
// in the sidebar's search, in a dialog, in the form beside the quality wizard. Keys typed there
// must not land in the chat's field, where an Enter would send them. So a chat takes the focus only
// when nothing else holds it, that is when the focus rests
// - nowhere: on the document's body (where it falls when the focused field was disabled for the
//   send, or a clicked button went away) or on no element at all;
// - on the element that wants it;
// - inside the chat itself (the element marked `data-chat`: its messages, its overlay, its input
//   bar) on something that takes no typing: a message's copy button, the send button, Retry.
// Anything outside the chat keeps the focus (a menu or dialog opened from the chat sits outside it
// too), and so does a text field anywhere.

/** Input types that take no typing: a focus on one of them is a click, not text being written. */
const NOT_TYPED = new Set(['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file', 'image']);

/** Whether keys pressed now go into `element` as text (a text field, a list box, editable content). */
export function takesTyping(element: Element): boolean {
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return true;
  if (element instanceof HTMLInputElement) return !NOT_TYPED.has(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

/** Whether `target` may take the focus now without taking it from the user (see above). */
export function focusIsFree(target: Element): boolean {
  const active = target.ownerDocument.activeElement;
  if (active === null || active === target) return true;
  if (active === target.ownerDocument.body || active === target.ownerDocument.documentElement) return true;
  const chat = target.closest('[data-chat]');
  return chat !== null && chat.contains(active) && !takesTyping(active);
}

/** Focuses `target` unless something else holds the focus; answers whether it did. */
export function focusIfFree(target: HTMLElement | null | undefined): boolean {
  if (!target || !focusIsFree(target)) return false;
  target.focus();
  return true;
}
