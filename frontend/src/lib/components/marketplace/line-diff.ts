// Line comparison of two prompts by their longest common subsequence of lines. The table is one
// flat typed array of (old + 1) x (new + 1) counters; past MAX_DIFF_CELLS cells the comparison is
// not attempted (the caller shows the new text whole), so that two very long prompts cannot stall
// the interface or exhaust its memory.

export type DiffLineType = 'unchanged' | 'removed' | 'added';

export interface DiffLine {
  type: DiffLineType;
  content: string;
  lineNumber: number;
}

export interface LineDiff {
  /** True when the texts are equal as whole texts. */
  identical: boolean;
  /** True when the texts have too many lines to compare; every list below is then empty. */
  tooLarge: boolean;
  oldLines: DiffLine[];
  newLines: DiffLine[];
  unifiedLines: DiffLine[];
  added: number;
  removed: number;
  unchanged: number;
}

/** About four million counters (16 MB): beyond that the new text is shown whole. */
export const MAX_DIFF_CELLS = 4_000_000;

function splitLines(text: string): string[] {
  return text === '' ? [] : text.split('\n');
}

export function computeLineDiff(oldText: string, newText: string, maxCells = MAX_DIFF_CELLS): LineDiff {
  const result: LineDiff = {
    identical: oldText === newText,
    tooLarge: false,
    oldLines: [],
    newLines: [],
    unifiedLines: [],
    added: 0,
    removed: 0,
    unchanged: 0
  };
  const a = splitLines(oldText);
  const b = splitLines(newText);
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  if ((n + 1) * width > maxCells) {
    result.tooLarge = true;
    return result;
  }

  // L[i][j] lives at i * width + j: the common length of the first i old and first j new lines.
  const table = new Uint32Array((n + 1) * width);
  for (let i = 1; i <= n; i++) {
    const row = i * width;
    const above = row - width;
    const line = a[i - 1];
    for (let j = 1; j <= m; j++) {
      table[row + j] =
        line === b[j - 1] ? table[above + j - 1] + 1 : Math.max(table[above + j], table[row + j - 1]);
    }
  }

  // Walk back from the end; entries are collected in reverse and turned round once.
  const reversed: { type: DiffLineType; content: string }[] = [];
  let i = n;
  let j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && a[i - 1] === b[j - 1]) {
      reversed.push({ type: 'unchanged', content: a[i - 1] });
      i--;
      j--;
    } else if (j > 0 && (i === 0 || table[i * width + j - 1] >= table[(i - 1) * width + j])) {
      reversed.push({ type: 'added', content: b[j - 1] });
      j--;
    } else {
      reversed.push({ type: 'removed', content: a[i - 1] });
      i--;
    }
  }

  let oldNumber = 1;
  let newNumber = 1;
  for (let k = reversed.length - 1; k >= 0; k--) {
    const { type, content } = reversed[k];
    if (type === 'unchanged') {
      result.oldLines.push({ type, content, lineNumber: oldNumber++ });
      const entry = { type, content, lineNumber: newNumber++ };
      result.newLines.push(entry);
      result.unifiedLines.push(entry);
      result.unchanged++;
    } else if (type === 'removed') {
      const entry = { type, content, lineNumber: oldNumber++ };
      result.oldLines.push(entry);
      result.unifiedLines.push(entry);
      result.removed++;
    } else {
      const entry = { type, content, lineNumber: newNumber++ };
      result.newLines.push(entry);
      result.unifiedLines.push(entry);
      result.added++;
    }
  }
  return result;
}
