// What the user copies from a message is the text as the model wrote it: the display breaks long
// runs of characters with zero-width spaces (render.ts, `breakLongRuns`), which a copy leaves out,
// and keeps the zero-width spaces the model wrote itself, which it marks (`[data-written]`). A long
// paragraph is drawn as parts (render.ts, PARAGRAPH_PART), some of which begin inside a line
// (`[data-spaced]` after white space, `[data-joined]` inside a word): the page would copy a line end
// between two such parts, and a copy gives the text as written there, a space or nothing. An element
// open where a part begins is closed at the end of the part before it and opened again in the part
// (`[data-reopened]`): a copy joins the two into one again.
//
// Text that changes direction often is drawn in parts (direction.ts): pieces set apart as boxes laid
// out inline as blocks (`<bdi>`), boxes around stretches of one direction, lines as blocks, and
// elements of their own (plain spans) around other words that change direction. The engine's own
// HTML of a selection of such text leaves out spaces beside those elements, inside right-to-left
// text (`ב-Dockerשולח`, `إلىDocker`), where its plain text keeps them: a copy that holds them is
// written from the selection's nodes, which hold every character as written, in the direction of
// the block it was taken from. The elements stay: the engine lays out the HTML a page puts on the
// clipboard to check it, and the same text without them, one long paragraph changing direction in
// one text node, took it 5 s for 32 KB (with them, 0.07 s).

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

/** The parts of a long paragraph that go on with the line of the part before them. */
const WITHIN = '[data-spaced], [data-joined]';

/** What stands between a part that goes on with a line and the part before it: a space, or nothing inside a word. */
const joint = (part: Element) => (part.hasAttribute('data-spaced') ? ' ' : '');

/**
 * The part before `part`: the block before it, or, where each part stands in a raw `div` of its own
 * (render.ts, `inRawDivs`), the block as deep in the `div` before its own.
 */
function partBefore(part: Element): Element | null {
  let element = part;
  let depth = 0;
  while (!element.previousElementSibling && element.parentElement?.localName === 'div' && element.parentElement.hasAttribute('data-part')) {
    element = element.parentElement;
    depth++;
  }
  let before = element.previousElementSibling;
  for (; before && depth > 0; depth--) before = before.localName === 'div' ? before.lastElementChild : null;
  return before;
}

/** The parts going on with a line whose beginning `range` holds after some of the part before them, in order. */
function crossedParts(range: Range): Element[] {
  const root = range.commonAncestorContainer;
  const within = root.nodeType === Node.ELEMENT_NODE ? [...(root as Element).querySelectorAll(WITHIN)] : [];
  return within.filter((part) => {
    const before = partBefore(part);
    return before !== null && range.isPointInRange(part, 0) && range.comparePoint(before, before.childNodes.length) === 0;
  });
}

/**
 * The text of `range` as the page copies it (`selection` selecting each piece of it in turn), but as
 * written where it crosses the beginnings of `parts` (`crossedParts`): the text before each, without
 * the line ends the page puts between two paragraphs, then what stood there.
 */
function textAcross(selection: Selection, range: Range, parts: Element[]): string {
  const shown = (from: [Node, number], to: [Node, number]) => {
    const piece = document.createRange();
    piece.setStart(...from);
    piece.setEnd(...to);
    selection.removeAllRanges();
    selection.addRange(piece);
    return selection.toString();
  };
  const pieces: string[] = [];
  let from: [Node, number] = [range.startContainer, range.startOffset];
  for (const part of parts) {
    pieces.push(shown(from, [part, 0]).replace(/[\r\n]+$/, ''), joint(part));
    // A table's part (or a list's or quote's part that opens a table again) goes on in the cell it
    // opens again in its first row, after the empty ones before it.
    const cell = part.querySelector('td[data-reopened], th[data-reopened]');
    from = [(cell && cell.parentElement === part.querySelector('tr') && cell) || part, 0];
  }
  pieces.push(shown(from, [range.endContainer, range.endOffset]));
  return pieces.join('');
}

/** Whether `node` is a block of lines the display drew a paragraph's lines in. */
const isLines = (node: Node | null): node is Element => node instanceof Element && node.localName === 'span' && node.hasAttribute('data-lines');

/** The first (or last) child of `element` that is not white space between its blocks. */
function edgeChild(element: Element, edge: 'firstChild' | 'lastChild', step: 'nextSibling' | 'previousSibling'): ChildNode | null {
  let child = element[edge];
  while (child?.nodeType === Node.TEXT_NODE && !element.matches('p, h1, h2, h3, h4, h5, h6, td, th') && /^\s*$/.test((child as Text).data)) child = child[step];
  return child;
}

/**
 * Appends what `part` holds to `before`, after `joint`: an element it begins with that goes on with
 * the one `before` ends with (opened again at the cut, `[data-reopened]`) is joined into it.
 */
function appendJoined(before: Element, part: Element, joint: string): void {
  // Past the line ends the writer puts between the tags of a list or quote.
  const first = edgeChild(part, 'firstChild', 'nextSibling');
  const last = edgeChild(before, 'lastChild', 'previousSibling');
  // Lines drawn as blocks of their own (direction.ts): the part goes on with the last line of the
  // paragraph before it, and its own first line block goes on from there.
  if (before.localName === 'table' && part.localName === 'table') {
    // A long cell goes on in the first row of the next part of its table, in its own column; the
    // rows after it go on from there.
    const row = part.querySelector('tr');
    const above = [...before.querySelectorAll('tr')].at(-1);
    if (row && above) {
      [...row.children].forEach((cell, column) => {
        if (cell.hasAttribute('data-reopened') && above.children[column]) appendJoined(above.children[column]!, cell, joint);
      });
      row.remove();
    }
    const body = [...before.querySelectorAll('tbody')].at(-1) ?? before;
    body.append(...part.querySelectorAll('tr'));
  } else if (isLines(last) && isLines(first)) {
    first.remove();
    appendJoined(last, first, joint);
    before.append(...part.childNodes);
  } else if (isLines(last)) appendJoined(last, part, joint);
  else if (isLines(first)) {
    first.remove();
    appendJoined(before, first, joint);
    before.append(...part.childNodes);
  } else if (first instanceof Element && first.hasAttribute('data-reopened') && last instanceof Element && last.localName === first.localName) {
    first.remove();
    appendJoined(last, first, joint);
    before.append(...part.childNodes);
  } else before.append(joint, ...part.childNodes);
}

/** The parts going on with a line in copied HTML (`holder`) put back into the paragraph before them, and the marks of elements opened again left out. */
export function joinParts(holder: Element): void {
  for (const part of holder.querySelectorAll(WITHIN)) {
    const before = partBefore(part);
    if (before?.localName !== part.localName) continue;
    if (before.parentElement === part.parentElement) while (before.nextSibling !== part) before.nextSibling!.remove();
    appendJoined(before, part, joint(part));
    // A raw `div` of its own that held it alone goes with it.
    let wrapper: Element | null = part.parentElement;
    part.remove();
    while (wrapper && wrapper !== holder && wrapper.hasAttribute('data-part') && wrapper.children.length === 0 && !wrapper.textContent!.trim()) {
      const outer: Element | null = wrapper.parentElement;
      wrapper.remove();
      wrapper = outer;
    }
  }
  for (const element of holder.querySelectorAll('[data-reopened]')) element.removeAttribute('data-reopened');
}

/** The elements the direction pass draws text in (direction.ts): pieces, boxes, lines, and the plain spans it puts around words. */
const SPANS = 'bdi, span';

/** The element that holds the whole of `range`. */
function elementOf(range: Range): Element | null {
  const root = range.commonAncestorContainer;
  return root instanceof Element ? root : root.parentElement;
}

/** Whether `range` stands in one of the display's spans or the direction pass's parts. */
function inDirectionPart(range: Range): boolean {
  const element = elementOf(range);
  return !!element?.closest(SPANS);
}

/**
 * Whether `range` may hold some of the display's spans or the direction pass's parts: it stands in
 * one, or its common ancestor holds one (whether the range holds it is told by its copy: asking the
 * page whether each of thousands intersects it took seconds).
 */
function mayHoldDirectionParts(range: Range): boolean {
  const root = range.commonAncestorContainer;
  return inDirectionPart(range) || (root instanceof Element && root.querySelector(SPANS) !== null);
}

/** The direction of the block `range` was taken from, as the display wrote it (direction.ts, `directBlocks`). */
function directionOf(range: Range): string | null {
  const element = elementOf(range);
  for (let at = element; at; at = at.parentElement) {
    if (at.matches(SPANS)) continue;
    const direction = at.getAttribute('dir');
    if (direction) return direction;
  }
  return null;
}

/** The blocks the display writes a direction on (direction.ts, `directBlocks`), code left out. */
const DIRECTED = ':is(p, h1, h2, h3, h4, h5, h6, ul, ol, li, blockquote, table, th, td)[dir]';

/**
 * Whether `range` stands inside a block that the display wrote a direction on: the page's own copy
 * of a part of one block leaves that direction out, and a right-to-left sentence pasted where text
 * runs left to right reads in the wrong order.
 */
function insideDirectedBlock(range: Range): boolean {
  const element = elementOf(range);
  return !!element?.closest(DIRECTED);
}

/** Whether `range` holds some of an element opened again at a part (`[data-reopened]`). */
function holdsReopened(range: Range): boolean {
  const element = elementOf(range);
  if (element?.closest('[data-reopened]')) return true;
  const root = range.commonAncestorContainer;
  return root instanceof Element && [...root.querySelectorAll('[data-reopened]')].some((reopened) => range.intersectsNode(reopened));
}

/**
 * Answers a copy event whose selection holds the display's breaks, crosses a place where a paragraph
 * drawn in parts goes on inside a line, holds an element opened again at a part or the direction
 * pass's parts, or stands inside a block the display gave a direction, with the selection as
 * written, as plain text and as HTML (in the direction of its block); any other copy is left to the
 * page.
 */
export function copyWithoutBreaks(event: ClipboardEvent): void {
  const selection = document.getSelection();
  if (!event.clipboardData || !selection || selection.isCollapsed) return;
  const ranges = Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i));
  const crossed = ranges.map(crossedParts);
  const across = crossed.some((parts) => parts.length > 0);
  let text = selection.toString();
  if (across) {
    text = ranges.map((range, i) => textAcross(selection, range, crossed[i]!)).join('');
    selection.removeAllRanges();
    for (const range of ranges) selection.addRange(range);
  }
  const reopened = ranges.some(holdsReopened);
  const directed = ranges.some(insideDirectedBlock);
  if (!text.includes(RUN_BREAK) && !across && !reopened && !directed && !ranges.some(mayHoldDirectionParts)) return;
  const breaks: boolean[] = [];
  const holder = document.createElement('div');
  for (const range of ranges) {
    breaks.push(...displayBreaks(range));
    // Taken from inside a block the display gave a direction, it keeps that direction.
    const direction = directionOf(range);
    if (direction) {
      const block = document.createElement('div');
      block.dir = direction;
      block.append(range.cloneContents());
      holder.append(block);
    } else holder.append(range.cloneContents());
  }
  const parted = holder.querySelector(SPANS) !== null || ranges.some(inDirectionPart);
  if (!breaks.includes(true) && !across && !reopened && !parted && !directed) return;
  // The empty isolates the pass puts in (direction.ts, `RESOLVED`) hold nothing to copy.
  for (const empty of holder.querySelectorAll('span[data-direction]:empty')) empty.remove();
  joinParts(holder);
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
