// Small steps a person takes in the window, through WebDriver: waiting for what the page shows,
// clicking, typing.
//
// The page draws what it learns from the core a moment later, and on a busy machine that moment
// can be long: a check of anything the page may still change waits until it holds (`eventually`,
// `waitForText` and their kin), rather than reading it once after a neighbouring element appears.
// A wait ends as soon as its condition holds, so its limit can be generous.

import { AssertionError } from 'node:assert';
import { isDeepStrictEqual, inspect } from 'node:util';
import { By } from 'selenium-webdriver';

/** The limit of a wait for something the page draws. */
export const WAIT_MS = 60_000;

export const $ = (driver, css) => driver.findElement(By.css(css));

export async function waitFor(driver, script, what, timeoutMs = WAIT_MS, ...args) {
  return driver.wait(async () => driver.executeScript(script, ...args), timeoutMs, `timed out waiting for ${what}`);
}

// Waits with the generous limit of the chats' tests: on a busy machine an answer may take long, and
// every wait ends when its condition holds.
export const LONG_WAIT_MS = 120_000;
export const until = (driver, script, what, ...args) => waitFor(driver, script, what, LONG_WAIT_MS, ...args);
export const present = (driver, css) => until(driver, 'return !!document.querySelector(arguments[0])', css, css);
export const absent = (driver, css) => until(driver, 'return !document.querySelector(arguments[0])', `${css} to go`, css);
export const textIn = (driver, css, text) =>
  until(
    driver,
    'return [...document.querySelectorAll(arguments[0])].some((el) => el.innerText.includes(arguments[1]))',
    `"${text}" in ${css}`,
    css,
    text
  );

const meets = (value, expected) =>
  typeof expected === 'function'
    ? !!expected(value)
    : expected instanceof RegExp
      ? typeof value === 'string' && expected.test(value)
      : isDeepStrictEqual(value, expected);

/**
 * Reads `read()` again and again until its value meets `expected`: a value (deeply equal), a RegExp
 * (for a text) or a predicate. Answers that value; past the limit it fails with the last value read.
 */
export async function eventually(read, expected, what, timeoutMs = WAIT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (meets(value, expected)) return value;
    if (Date.now() > deadline) {
      throw new AssertionError({
        message: `timed out waiting for ${what}: last read ${inspect(value)}, expected ${inspect(expected)}`,
        actual: value,
        expected,
        operator: 'eventually'
      });
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The value of a script run in the page, once it meets `expected` (see `eventually`). */
export const waitForScript = (driver, script, expected, what, ...args) =>
  eventually(() => driver.executeScript(script, ...args), expected, what);

/** The trimmed text of the first element matching `css`, once it meets `expected`. */
export const waitForText = (driver, css, expected) => eventually(() => textOf(driver, css), expected, `the text of ${css}`);

/** An attribute of the first element matching `css` (null when absent), once it meets `expected`. */
export const waitForAttribute = (driver, css, name, expected) =>
  waitForScript(
    driver,
    'return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null',
    expected,
    `the ${name} attribute of ${css}`,
    css,
    name
  );

/** A property of the first element matching `css` (`value`, `disabled`, ...), once it meets `expected`. */
export const waitForProperty = (driver, css, name, expected) =>
  waitForScript(driver, 'return document.querySelector(arguments[0])?.[arguments[1]] ?? null', expected, `${css}.${name}`, css, name);

/** The number of elements matching `css`, once it meets `expected`. */
export const waitForCount = (driver, css, expected) =>
  waitForScript(driver, 'return document.querySelectorAll(arguments[0]).length', expected, `the number of ${css}`, css);

export const bodyHas = (driver, text) =>
  waitFor(driver, `return document.body.innerText.includes(${JSON.stringify(text)})`, `the text "${text}"`);

/** Present and laid out (not hidden, not invisible). */
export const shown = (driver, css) =>
  waitFor(
    driver,
    `const el = document.querySelector(${JSON.stringify(css)});
     return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'`,
    css
  );

export const hidden = (driver, css) =>
  waitFor(
    driver,
    `const el = document.querySelector(${JSON.stringify(css)});
     if (!el || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') return true;
     const box = el.getBoundingClientRect();
     return box.right <= 0 || box.bottom <= 0`,
    `${css} to be hidden`
  );

export const gone = (driver, css) => waitFor(driver, `return !document.querySelector(${JSON.stringify(css)})`, `${css} to go`);

// While the page runs a view transition (the cross-fade of a theme change, which a busy machine can
// stretch to seconds) a click lands on no element. The page's transitions are counted from the
// first action in a document on, and an action waits until none is running.
const NO_VIEW_TRANSITION = `
  if (typeof document.startViewTransition === 'function' && window.__viewTransitions === undefined) {
    window.__viewTransitions = 0;
    const start = document.startViewTransition.bind(document);
    document.startViewTransition = (...args) => {
      const transition = start(...args);
      window.__viewTransitions++;
      const done = () => window.__viewTransitions--;
      transition.finished.then(done, done);
      return transition;
    };
  }
  return !window.__viewTransitions;`;

/** Waits until the page runs no view transition (see above). */
export const settled = (driver) => waitFor(driver, NO_VIEW_TRANSITION, 'the view transition to finish');

/** Runs a user action on an element; right after something appears the driver may refuse it once or twice. */
export async function act(driver, css, action) {
  await shown(driver, css);
  await settled(driver);
  await driver.wait(
    async () => {
      try {
        await action(await $(driver, css));
        return true;
      } catch (error) {
        if (error.name === 'ElementNotInteractableError' || error.name === 'ElementClickInterceptedError') return false;
        throw error;
      }
    },
    30_000,
    `${css} did not take the user's action`
  );
}

export const click = (driver, css) => act(driver, css, (el) => el.click());

/** Replaces the text of an input by typing over its selected contents, so that input events fire. */
export const type = (driver, css, text) =>
  act(driver, css, async (el) => {
    await el.click();
    await driver.executeScript('arguments[0].select()', el);
    await el.sendKeys(text);
  });

export const path = (driver) => driver.executeScript('return location.pathname');
export const textOf = (driver, css) =>
  driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.innerText.trim() ?? null`);
export const activeId = (driver) => driver.executeScript('return document.activeElement?.id ?? null');

/**
 * Notes, from now on, which of `states` ([css, text] pairs: an element matching css whose text
 * holds text) the page ever shows, checked at every change of the page. For a state a busy page may
 * pass through between two looks of the test (a message being sent, an answer streaming): the test
 * waits for the final state and then asks `notedStates` whether each was shown on the way.
 */
export const noteStates = (driver, states) =>
  driver.executeScript(
    `const states = arguments[0];
     window.__noted?.observer.disconnect();
     const noted = (window.__noted = { seen: states.map(() => false) });
     const check = () =>
       states.forEach(([css, text], i) => {
         if (!noted.seen[i]) noted.seen[i] = [...document.querySelectorAll(css)].some((el) => el.textContent.includes(text));
       });
     noted.observer = new MutationObserver(check);
     noted.observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
     check();`,
    states
  );

/** Which of the states `noteStates` watches the page has shown, in its order; stops noting. */
export const notedStates = (driver) => driver.executeScript('window.__noted.observer.disconnect(); return window.__noted.seen');
