#include "shell/ipc_shim.hpp"

namespace lanternix::shell {

// The core answers each message with an envelope, {"ok": true, "value": ...} or {"ok": false,
// "error": ...}, so that a failure reaches the page as the very value the core sent: a CommandError
// object or a plain text.
const char* const kIpcShim = R"JS((function () {
  'use strict';
  if (window.__LANTERNIX_IPC__ !== undefined) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel) return;

  const handlers = new Map();
  let nextHandler = 1;

  async function invoke(cmd, args) {
    // Arguments reach the core as JSON. Copying them through JSON here turns what the message
    // channel cannot clone (the interface's reactive state is held in proxies; such a message would
    // never be answered) into plain data, and refuses at once what JSON cannot hold.
    const reply = await channel.postMessage({
      cmd: String(cmd),
      args: args === undefined || args === null ? {} : JSON.parse(JSON.stringify(args)),
      top: window === window.top
    });
    if (reply && reply.ok === true) return reply.value;
    throw reply && 'error' in reply ? reply.error : 'No answer to ' + cmd;
  }

  async function listen(event, handler) {
    const id = nextHandler++;
    handlers.set(id, handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return function unlisten() {
      if (!handlers.delete(id)) return;
      invoke('plugin:event|unlisten', { event: event, eventId: eventId }).catch(function () {});
    };
  }

  // A channel: a handler that one call's messages reach (an update's download events); the call
  // names it by its id.
  function openChannel(handler) {
    const id = nextHandler++;
    handlers.set(id, handler);
    return Object.freeze({ id: id, close: function () { handlers.delete(id); } });
  }

  function deliver(id, envelope) {
    const handler = handlers.get(id);
    if (!handler) return;
    try {
      handler(envelope);
    } catch (error) {
      console.error('[IPC] event handler failed:', error);
    }
  }

  Object.defineProperty(window, '__LANTERNIX_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen, channel: openChannel, deliver: deliver }),
    enumerable: false,
    configurable: false,
    writable: false
  });
})();
)JS";

}  // namespace lanternix::shell
