declare module 'bidi-js' {
  interface Bidi {
    /** Resolved embedding levels of `text` (one per code unit) and its paragraphs. */
    getEmbeddingLevels(text: string, direction?: 'ltr' | 'rtl' | 'auto'): { levels: Uint8Array; paragraphs: { start: number; end: number; level: number }[] };
  }
  export default function bidiFactory(): Bidi;
}
