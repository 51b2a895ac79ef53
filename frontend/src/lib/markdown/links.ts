// Bare links in running text as GitHub finds them: a web address that starts with `www.`, `http://`
// or `https://`, and a mail address. The reader asks this finder for the links of each run of text
// (in place of its own finder, whose patterns the window's engine ran about a hundred times slower
// than Node: 250 ms for 16 KB of prose with a link every 80 characters).
//
// The finder looks at each character a bounded number of times: a link ends the search at its end;
// a domain ruled out (an underscore in one of its last two parts) rules out every candidate inside
// it, which would end at the same place; a mail address reads back over its name only as far as the
// character before it.

/** A link found in a text, as the reader takes it. */
export interface BareLink {
  /** `https:`, `http:`, `mailto:`, or empty for an address that starts with `www.`. */
  schema: string;
  index: number;
  lastIndex: number;
  raw: string;
  /** What the link shows: the address as written. */
  text: string;
  /** Where it leads. */
  url: string;
}

/** Where a link may start: `www.`, a web scheme, or the `@` of a mail address. */
const CANDIDATE = /www\.|https?:\/\/|@/gi;
const WEB_SCHEME = /https?:\/\//iy;
/** A domain: parts of letters, digits, `_` and `-`, separated by single periods. */
const DOMAIN = /[\p{L}\p{N}_-]+(?:\.[\p{L}\p{N}_-]+)*/uy;
/** A mail domain: ASCII parts, at least two. */
const MAIL_DOMAIN = /[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)+/y;
/** What may follow a domain: anything up to a space or a `<`. */
const PATH = /[^\s<]*/y;
/** Characters of a mail address's name. */
const MAIL_NAME = /[A-Za-z0-9.+_-]/;
/** What a link may stand after: nothing, a space, or one of `*`, `_`, `~`, `(`. */
const BEFORE_LINK = /[\s*_~(]/;
/** Characters a link may hold but not end with. */
const TRAILING = new Set(['?', '!', '.', ',', ':', '*', '_', '~']);

function matchAt(re: RegExp, text: string, at: number): string | null {
  re.lastIndex = at;
  return re.exec(text)?.[0] ?? null;
}

/**
 * Where a link that runs from `start` to `end` in `text` really ends: without trailing punctuation,
 * closing parentheses that no opening one in it matches, or a character reference at its end.
 */
function trimmedEnd(text: string, start: number, end: number): number {
  let open = 0;
  let close = 0;
  for (let i = start; i < end; i++) {
    if (text[i] === '(') open++;
    else if (text[i] === ')') close++;
  }
  while (end > start) {
    const last = text[end - 1]!;
    if (TRAILING.has(last)) end--;
    else if (last === ')' && close > open) {
      end--;
      close--;
    } else if (last === ';') {
      let at = end - 2;
      while (at > start && /[A-Za-z0-9]/.test(text[at]!)) at--;
      if (at < end - 2 && text[at] === '&') end = at;
      else break;
    } else break;
  }
  return end;
}

/**
 * A web link starting at `at` (`www.` or a scheme), or null; `ruledOut` answers where the domain
 * ended when its last parts rule it out, and `read` where the characters it looked at end.
 */
function webLink(text: string, at: number, ruledOut?: (end: number) => void, read?: (end: number) => void): BareLink | null {
  const scheme = matchAt(WEB_SCHEME, text, at);
  const domainAt = at + (scheme?.length ?? 0);
  const domain = matchAt(DOMAIN, text, domainAt);
  // The domain's pattern looked at the character after it.
  read?.(domainAt + (domain?.length ?? 0) + 1);
  if (domain === null || (scheme === null && !domain.includes('.'))) return null;
  const parts = domain.split('.');
  if (parts.slice(-2).some((part) => part.includes('_'))) {
    ruledOut?.(domainAt + domain.length);
    return null;
  }
  const path = matchAt(PATH, text, domainAt + domain.length) ?? '';
  read?.(domainAt + domain.length + path.length + 1);
  const end = trimmedEnd(text, at, domainAt + domain.length + path.length);
  if (end <= domainAt) return null;
  const raw = text.slice(at, end);
  return { schema: scheme === null ? '' : scheme.slice(0, -2).toLowerCase(), index: at, lastIndex: end, raw, text: raw, url: scheme === null ? `http://${raw}` : raw };
}

/** Characters a mail domain's pattern reads over. */
const MAIL_DOMAIN_CHARACTER = /[A-Za-z0-9._-]/;

/**
 * A mail address whose `@` stands at `at`, its name not before `from`, or null; `read` answers the
 * characters it looked at, from where to where.
 */
function mailLink(text: string, at: number, from: number, read?: (start: number, end: number) => void): BareLink | null {
  let start = at;
  while (start > from && MAIL_NAME.test(text[start - 1]!)) start--;
  if (read) {
    // Its name's pattern looked at the character before it; its domain's over every character it may hold.
    let end = at + 1;
    while (end < text.length && MAIL_DOMAIN_CHARACTER.test(text[end]!)) end++;
    read(Math.max(from, start - 1), end + 1);
  }
  if (start === at) return null;
  const domain = matchAt(MAIL_DOMAIN, text, at + 1);
  if (domain === null || domain.endsWith('-') || domain.endsWith('_')) return null;
  const end = at + 1 + domain.length;
  const raw = text.slice(start, end);
  return { schema: 'mailto:', index: start, lastIndex: end, raw, text: raw, url: `mailto:${raw}` };
}

/**
 * Every bare link of `text`, in order; `read` answers, for every place the finder judged, the
 * characters it looked at to judge it (a link's among them), from where to where.
 */
function findLinks(text: string, read?: (start: number, end: number) => void): BareLink[] {
  const links: BareLink[] = [];
  // Text before `from` belongs to a link found; candidates before `ruledOut` end in a domain ruled out.
  let from = 0;
  let ruledOut = 0;
  CANDIDATE.lastIndex = 0;
  for (let found = CANDIDATE.exec(text); found !== null; found = CANDIDATE.exec(text)) {
    const at = found.index;
    let link: BareLink | null = null;
    if (found[0] === '@') link = mailLink(text, at, from, read);
    else if (at >= ruledOut) {
      // It looked at the character before the place, and at the place.
      read?.(Math.max(0, at - 1), at + found[0].length);
      if (at === 0 || BEFORE_LINK.test(text[at - 1]!)) {
        link = webLink(text, at, (end) => (ruledOut = end), read && ((end) => read(at, Math.min(text.length, end))));
      }
    }
    if (link === null) continue;
    links.push(link);
    from = link.lastIndex;
    CANDIDATE.lastIndex = from;
  }
  return links;
}

/**
 * Where `text` may be cut in two inside a word so that the finder finds in the halves the links it
 * finds in the whole, and nothing else: not within or beside what it looked at to judge a place
 * (a link, a domain ruled out, the character before `www.`). Answers whether the cut before the
 * character `at` may be made, for places asked in increasing order; the finder reads `text` once.
 */
export function linkKeepingCuts(text: string): (at: number) => boolean {
  const spans: [number, number][] = [];
  findLinks(text, (start, end) => spans.push([start, end]));
  spans.sort((a, b) => a[0] - b[0]);
  // The spans that begin at or before the place asked, and the furthest any of them reaches.
  let next = 0;
  let reach = -1;
  return (at) => {
    while (next < spans.length && spans[next]![0] <= at) reach = Math.max(reach, spans[next++]![1]);
    return at > reach;
  };
}

/** The finder the reader asks for bare links; the last text's links are kept for the question that follows. */
export const bareLinks = {
  last: { text: '', links: [] as BareLink[] },

  /** Whether `text` holds a bare link. */
  test(text: string): boolean {
    if (!text.includes('@') && !/www\.|:\/\//i.test(text)) return false;
    return this.match(text).length > 0;
  },

  /** The bare links of `text`, in order. */
  match(text: string): BareLink[] {
    if (this.last.text !== text) this.last = { text, links: findLinks(text) };
    return this.last.links;
  },

  /** The web link `text` starts with (at its scheme), if any. */
  matchAtStart(text: string): BareLink | null {
    return matchAt(WEB_SCHEME, text, 0) === null ? null : webLink(text, 0);
  }
};
