// Tailwind's typography plugin (the `prose` classes of the message bubbles), changed where its
// defaults cost the page a style pass over every block of an answer each time one is added.
//
// The quotation marks of a block quote's first and last paragraph come from `p:first-of-type` and
// `p:last-of-type`. A rule of that kind is tried against every paragraph, and from then on the
// engine restyles all of a parent's children whenever a child is added or removed: with a long
// answer in a bubble, every drawn delta restyled the whole answer. `:first-child` and
// `:last-child` make the same marks on a quote whose paragraphs stand first and last, and an
// added child restyles only its neighbour.
export default {
  theme: {
    extend: {
      typography: {
        DEFAULT: {
          css: {
            'blockquote p:first-of-type::before': null,
            'blockquote p:last-of-type::after': null,
            'blockquote p:first-child::before': { content: 'open-quote' },
            'blockquote p:last-child::after': { content: 'close-quote' }
          }
        }
      }
    }
  }
};
