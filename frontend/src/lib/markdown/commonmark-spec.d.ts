// The CommonMark specification's examples (a development package, read by the display's tests).
declare module 'commonmark-spec' {
  const spec: { tests: { markdown: string; html: string; section: string; number: number }[] };
  export default spec;
}
