// The sanitiser as the Markdown benchmark sees it (bench/markdown_display.ts): a bare JavaScriptCore
// context has no page to parse HTML in, so the benchmark times the display's reading and writing,
// and the sanitiser hands the HTML back as it is. The window's benchmark (stream_render.mjs) times
// the sanitiser with the rest.
const purify = {
  addHook(): void {},
  sanitize(html: string): string {
    return html;
  }
};

export default purify;
