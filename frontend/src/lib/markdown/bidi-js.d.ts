declare module 'bidi-js' {
  interface Bidi {
    /** Resolved embedding levels of `text` (one per code unit) and its paragraphs. */
    getEmbeddingLevels(text: string, direction?: 'ltr' | 'rtl' | 'auto'): { levels: Uint8Array; paragraphs: { start: number; end: number; level: number }[] };
    /** The bidi class of the first code unit of `char` (`L`, `R`, `AL`, `EN`, ...). */
    getBidiCharTypeName(char: string): string;
    /** `text` from `start` to `end` (inclusive) as drawn from left to right, every mirrored character at an odd level mirrored. */
    getReorderedString(text: string, levels: { levels: Uint8Array; paragraphs: { start: number; end: number; level: number }[] }, start?: number, end?: number): string;
    /** The character that mirrors `char` at an odd level, if it has one. */
    getMirroredCharacter(char: string): string | null;
  }
  export default function bidiFactory(): Bidi;
}
