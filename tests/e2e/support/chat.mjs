// The conversation page as the chat tests see it: its message field, what it shows, and what the
// core holds for it.

/** The conversation page's message field. */
export const FIELD = '[data-testid=chat-input] textarea';

/** A script true while the message field takes a question (enabled, and no send in progress). */
export const fieldFree = `const f = document.querySelector('${FIELD}');
  return !!f && !f.disabled && !document.querySelector('[data-testid=chat-input] .animate-spin')`;

/** Calls a command of the core from the page, as the interface does. */
export const command = (driver, name, args) =>
  driver.executeScript('return window.__LANTERNIX_IPC__.invoke(arguments[0], arguments[1])', name, args ?? null);

/** The messages the page shows, as [role, text]. */
export const shownList = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('[data-testid=chat-message]')].map((m) =>
       [m.dataset.role, m.querySelector('[data-testid=message-body]').innerText.trim()])`
  );

/** The messages the core holds for the conversation, as [role, text]: what opening it shows. */
export async function storedList(driver, conversationId) {
  const history = await command(driver, 'get_conversation_history', { conversationId });
  return history.map((m) => [m.role, m.content.trim()]);
}
