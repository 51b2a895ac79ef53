#include "shell/ipc_shim.hpp"

namespace lanternix::shell {

const char* const kIpcWorld = "lanternix-ipc";
const char* const kIpcHandler = "ipc";

// A call crosses from the page's world to the channel's world as a "lanternix-ipc-request" event on
// the document, whose detail is the JSON text {"call": n, "message": {"cmd", "args"}}; the channel
// takes it by cancelling the event, so the page knows at once whether anyone did. The answer comes
// back as a "lanternix-ipc-reply" event with the JSON text {"call": n, "envelope": ...}. Texts, not
// objects, cross between the worlds.
//
// The core answers each message with an envelope, {"ok": true, "value": ...} or {"ok": false,
// "error": ...}, so that a failure reaches the page as the very value the core sent: a CommandError
// object or a plain text.
const char* const kIpcShim = R"JS((function () {
  'use strict';
  if (window.__LANTERNIX_IPC__ !== undefined) return;

  const handlers = new Map();
  let nextHandler = 1;
  const calls = new Map();
  let nextCall = 1;

  document.addEventListener('lanternix-ipc-reply', function (event) {
    if (typeof event.detail !== 'string') return;
    const reply = JSON.parse(event.detail);
    const settle = calls.get(reply.call);
    if (!settle) return;
    calls.delete(reply.call);
    settle(reply.envelope);
  });

  // `message` is the JSON text of {"cmd", "args"}.
  function send(cmd, message) {
    return new Promise(function (resolve, reject) {
      const id = nextCall++;
      calls.set(id, resolve);
      const request = new CustomEvent('lanternix-ipc-request', {
        detail: '{"call":' + id + ',"message":' + message + '}',
        cancelable: true
      });
      if (document.dispatchEvent(request)) {
        calls.delete(id);
        reject('No answer to ' + cmd);
      }
    });
  }

  async function invoke(cmd, args) {
    // Arguments reach the core as JSON. Writing them as JSON here turns what the message channel
    // cannot clone (the interface's reactive state is held in proxies) into plain data, and refuses
    // at once what JSON cannot hold.
    cmd = String(cmd);
    const message = JSON.stringify({ cmd: cmd, args: args === undefined || args === null ? {} : args });
    const reply = await send(cmd, message);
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

// The channel posts each call as the text "<call>:<message>", <message> being the JSON text of
// {"cmd", "args"}, and the core only acknowledges the message: it answers the call later by running
// `window.__LANTERNIX_CHANNEL__.answer(call, envelope)` in this world. So nothing of the message's
// script value has to live until the answer, which may come minutes later.
const char* const kIpcChannelScript = R"JS((function () {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!channel) return;

  function answer(id, envelope) {
    document.dispatchEvent(
      new CustomEvent('lanternix-ipc-reply', { detail: JSON.stringify({ call: id, envelope: envelope }) })
    );
  }

  Object.defineProperty(window, '__LANTERNIX_CHANNEL__', {
    value: Object.freeze({ answer: answer }),
    enumerable: false,
    configurable: false,
    writable: false
  });

  document.addEventListener('lanternix-ipc-request', function (event) {
    if (typeof event.detail !== 'string') return;
    const request = JSON.parse(event.detail);
    event.preventDefault();
    channel.postMessage(String(request.call) + ':' + JSON.stringify(request.message)).catch(function (error) {
      answer(request.call, { ok: false, error: String(error && error.message ? error.message : error) });
    });
  });
})();
)JS";

std::string channel_answer_script(std::uint64_t call, std::string_view envelope) {
    std::string script = "window.__LANTERNIX_CHANNEL__&&window.__LANTERNIX_CHANNEL__.answer(";
    script += std::to_string(call);
    script += ',';
    script += envelope;
    script += ");0";
    return script;
}

}  // namespace lanternix::shell
