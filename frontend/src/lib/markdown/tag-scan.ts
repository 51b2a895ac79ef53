// Reading the tags of HTML that this display wrote (well-formed, its attributes quoted), for the
// passes that walk that HTML character by character.

const isNameCode = (c: number) => (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57);

/** The tag that begins at `at` (a `<`) in `html`: its name in lower case, whether it closes, and where it ends (its `>`). */
export function tagAt(html: string, at: number): { name: string; closing: boolean; end: number } {
  const length = html.length;
  let end = at + 1;
  const closing = html.charCodeAt(end) === 47; /* / */
  if (closing) end++;
  const nameStart = end;
  while (end < length && isNameCode(html.charCodeAt(end))) end++;
  const name = html.slice(nameStart, end).toLowerCase();
  // On to its end: attribute values are quoted and may hold `>`.
  for (let quote = 0; end < length; end++) {
    const d = html.charCodeAt(end);
    if (quote !== 0) {
      if (d === quote) quote = 0;
    } else if (d === 34 || d === 39) quote = d;
    else if (d === 62 /* > */) break;
  }
  return { name, closing, end };
}
