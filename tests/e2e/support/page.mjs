// Small steps a person takes in the window, through WebDriver: waiting for what the page shows,
// clicking, typing.

import { By } from 'selenium-webdriver';

export const $ = (driver, css) => driver.findElement(By.css(css));

export async function waitFor(driver, script, what, timeoutMs = 10_000, ...args) {
  return driver.wait(async () => driver.executeScript(script, ...args), timeoutMs, `timed out waiting for ${what}`);
}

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

/** Runs a user action on an element; right after something appears the driver may refuse it once or twice. */
export async function act(driver, css, action) {
  await shown(driver, css);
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
    5000,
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
