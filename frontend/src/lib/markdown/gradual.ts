// A long block of a finished answer put into the page a part per frame, in place of the blocks that
// showed its text while it streamed. Inserted whole, a list or paragraph of 256 KB held the page
// for half a second while the engine laid it out; a part of it appended to its element costs the
// layout of that part. The element is inserted empty and its content moved into it in document
// order, some characters and elements per frame; as much text as each frame adds is taken off the
// front of the old blocks (counting letters and digits, which both show the same), so that every
// frame shows each word once and in order. Once all is moved the element holds exactly the
// block's markup.
//
// Only elements that lay out what is appended to them on its own grow so: a table lays out all its
// rows again for each one added, and a code block all its text (it grows from its own width), so
// they are moved whole, as is the content of one.
// Confined to the interface's one thread.

/** Elements whose content is moved a part at a time. */
const GROWS = new Set(['P', 'UL', 'OL', 'LI', 'BLOCKQUOTE', 'DIV', 'STRONG', 'EM', 'DEL', 'SPAN', 'A']);

/** Letters and digits: what the old blocks and the new one both show of the text. */
const LETTER = /[\p{L}\p{N}]/gu;
const lettersIn = (text: string) => text.match(LETTER)?.length ?? 0;
/** Tags and the references that markup written by the page's serialiser holds. */
const MARKUP = /<[^>]*>|&(?:amp|lt|gt|quot|nbsp);/g;

/** Where the `count`-th letter of `text` ends, or null when it has fewer. */
function afterLetters(text: string, count: number): number | null {
  if (count <= 0) return 0;
  LETTER.lastIndex = 0;
  for (let seen = 0, match = LETTER.exec(text); match; match = LETTER.exec(text)) {
    if (++seen === count) return match.index + match[0].length;
  }
  return null;
}

/** The size of a node for a frame's budget: its characters and its elements. */
interface Size {
  characters: number;
  elements: number;
}

const fits = (size: Size, budget: Size) => size.characters <= budget.characters && size.elements <= budget.elements;

/** Marks of the empty elements inserted, unique in the page. */
let marks = 0;

/**
 * The block `html` with its elements emptied, to insert now, each marked with an `id` of its own;
 * and their content, to move into them (see `Gradual`). None for markup that is not elements (and
 * white space between them).
 */
export function emptied(html: string): { shell: string; ids: string[]; contents: Element[] } | null {
  const template = document.createElement('template');
  template.innerHTML = html;
  const contents: Element[] = [];
  const ids: string[] = [];
  let shell = '';
  for (const node of template.content.childNodes) {
    if (node.nodeType === Node.TEXT_NODE && node.textContent!.trim() === '') shell += node.textContent;
    else if (node.nodeType !== Node.ELEMENT_NODE) return null;
    else {
      const empty = node.cloneNode(false) as Element;
      empty.id = `markdown-emptied-${++marks}`;
      ids.push(empty.id);
      shell += empty.outerHTML;
      contents.push(node as Element);
    }
  }
  return contents.length > 0 ? { shell, ids, contents } : null;
}

/**
 * Moves the content of elements into their empty copies in the page (`into`: each element and its
 * copy, in order) a part at a time, and takes as many letters off the front of `old` (the markup of
 * the blocks they replace), which it answers as it stands after each step.
 */
export class Gradual {
  /** The elements whose content is being moved and where it goes, innermost last; those after them. */
  readonly #stack: [from: Node, to: Node][] = [];
  readonly #next: [from: Node, to: Node][];
  readonly #sizes = new WeakMap<Node, Size>();
  /** The old blocks' markup not yet taken, and the first of them read into nodes while it is being taken. */
  #old: string[];
  #first: HTMLTemplateElement | null = null;
  /** Letters moved that were not yet taken off the old blocks. */
  #owed = 0;

  constructor(into: [from: Element, to: Element][], old: readonly string[]) {
    this.#next = [...into].reverse();
    this.#old = [...old];
  }

  get done(): boolean {
    return this.#stack.length === 0 && this.#next.length === 0;
  }

  /** The old blocks' markup that still shows. */
  get old(): readonly string[] {
    return this.#old;
  }

  /** Moves about `characters` and `elements` more (at least one node or part of one); answers whether all is moved. */
  step(characters: number, elements: number): boolean {
    let budget = { characters, elements };
    let moved = false;
    while (!this.done && (!moved || (budget.characters > 0 && budget.elements > 0))) {
      if (this.#stack.length === 0) this.#stack.push(this.#next.pop()!);
      const [from, to] = this.#stack.at(-1)!;
      if (this.#stack.length === 1 && !GROWS.has(from.nodeName)) {
        // An element laid out whole whenever it changes: all its content at once, in a step of its own
        // if it is more than the step's budget.
        const size = this.#size(from);
        if (moved && !fits(size, budget)) break;
        this.#owed += lettersIn(from.textContent ?? '');
        while (from.firstChild) to.appendChild(from.firstChild);
        this.#stack.pop();
        moved = true;
        budget = { characters: budget.characters - size.characters, elements: budget.elements - size.elements };
        continue;
      }
      const child = from.firstChild;
      if (!child) {
        // All of it moved into its copy.
        this.#stack.pop();
        (from as ChildNode).remove();
        continue;
      }
      const size = this.#size(child);
      const whole = fits(size, budget) || (child.nodeType === Node.ELEMENT_NODE && !GROWS.has(child.nodeName));
      if (whole && moved && !fits(size, budget)) break;
      moved = true;
      if (whole) {
        to.appendChild(child);
        this.#owed += lettersIn(child.textContent ?? '');
        budget = { characters: budget.characters - size.characters, elements: budget.elements - size.elements };
      } else if (child.nodeType === Node.TEXT_NODE) {
        // Cut after a space where there is one, never inside a pair of surrogates.
        const text = child as Text;
        let cut = Math.max(1, budget.characters);
        const space = text.data.lastIndexOf(' ', cut);
        if (space > cut / 2) cut = space + 1;
        else if (/[\udc00-\udfff]/.test(text.data[cut] ?? '')) cut++;
        const part = text.data.slice(0, cut);
        text.deleteData(0, cut);
        this.#sizes.set(text, { characters: text.data.length, elements: 0 });
        to.appendChild(document.createTextNode(part));
        this.#owed += lettersIn(part);
        budget = { characters: 0, elements: budget.elements };
      } else {
        // An element that grows: an empty copy now, its content after.
        const copy = child.cloneNode(false);
        to.appendChild(copy);
        this.#sizes.set(child, { characters: size.characters, elements: size.elements - 1 });
        budget = { characters: budget.characters, elements: budget.elements - 1 };
        this.#stack.push([child, copy]);
      }
    }
    this.#take();
    if (this.done) this.#old = [];
    return this.done;
  }

  /** Moves all that is left at once. */
  finish(): void {
    while (!this.step(Infinity, Infinity));
  }

  #size(node: Node): Size {
    let size = this.#sizes.get(node);
    if (size) return size;
    size = node.nodeType === Node.TEXT_NODE ? { characters: (node as Text).data.length, elements: 0 } : { characters: 0, elements: 1 };
    for (let child = node.firstChild; child; child = child.nextSibling) {
      const inner = this.#size(child);
      size.characters += inner.characters;
      size.elements += inner.elements;
    }
    this.#sizes.set(node, size);
    return size;
  }

  /** Takes the letters moved off the front of the old blocks. */
  #take(): void {
    while (this.#old.length > 0) {
      // A block taken whole is counted from its markup: its tags and the references the
      // serialiser writes (`&amp;`, `&lt;`, `&gt;`, `&nbsp;`) hold no letter of the text.
      const all = this.#first ? lettersIn(this.#first.content.textContent ?? '') : lettersIn(this.#old[0]!.replace(MARKUP, ' '));
      if (all > this.#owed) break;
      // All its letters show in the new block.
      this.#owed -= all;
      this.#old.shift();
      this.#first = null;
    }
    if (this.#old.length > 0 && this.#owed > 0) {
      if (!this.#first) {
        this.#first = document.createElement('template');
        this.#first.innerHTML = this.#old[0]!;
      }
      takeLetters(this.#first.content, this.#owed);
      this.#old[0] = this.#first.innerHTML;
      this.#owed = 0;
    }
  }
}

/** Takes `count` letters (fewer than `root` holds) off the front of `root`, with what stands before them. */
function takeLetters(root: Node, count: number): void {
  let node = root.firstChild;
  while (node && count > 0) {
    const next = node.nextSibling;
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node as Text;
      const end = afterLetters(text.data, count);
      if (end === null) {
        count -= lettersIn(text.data);
        text.remove();
      } else {
        text.deleteData(0, end);
        count = 0;
      }
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const letters = lettersIn(node.textContent ?? '');
      if (letters <= count) {
        count -= letters;
        (node as Element).remove();
      } else {
        takeLetters(node, count);
        count = 0;
      }
    } else (node as ChildNode).remove();
    node = next;
  }
}
