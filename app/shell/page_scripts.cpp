/*
 * Holds the JavaScript of the page's bridge as string literals and works out the address pattern
 * that goes with it. A call leaves `window.brisel` as a "brisel:call" event with an id and a body;
 * the bridge world posts the body to the native handler and returns the answer as "brisel:reply"
 * under the same id. Events go one way: `deliver` raises "brisel:event" and the page's listeners
 * run. Details cross between the worlds as JSON text, so both scripts must agree on the event and
 * field names.
 */
#include "app/shell/page_scripts.h"

namespace brisel::shell {

// `pending` keeps a call's resolve and reject under its id until the reply comes; the entry goes
// before the promise settles, so a second reply with that id is ignored. The envelope is JSON
// inside JSON and is parsed on its own: {"ok":5} resolves with 5, {"err":"x"} rejects with "x".
// `listen` wraps the handler in a new function, so one handler registered twice has two entries
// and each returned function removes its own. Delivery walks a copy of the set, so a handler may
// unsubscribe while it runs.
std::string page_api_script() {
  return R"js((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "brisel")) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  document.addEventListener("brisel:reply", (e) => {
    let reply;
    try { reply = JSON.parse(e.detail); } catch { return; }
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    let answer;
    try { answer = JSON.parse(reply.envelope); } catch { answer = { err: "the shell sent an unreadable answer" }; }
    if (Object.prototype.hasOwnProperty.call(answer, "ok")) waiting.resolve(answer.ok);
    else waiting.reject(String(answer.err));
  });

  document.addEventListener("brisel:event", (e) => {
    let message;
    try { message = JSON.parse(e.detail); } catch { return; }
    const handlers = listeners.get(message.event);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try { handler({ event: message.event, payload: message.payload }); } catch (err) { console.error(err); }
    }
  });

  function send(body) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      let detail;
      try {
        detail = JSON.stringify({ id, body });
      } catch (err) {
        pending.delete(id);
        reject(String(err));
        return;
      }
      document.dispatchEvent(new CustomEvent("brisel:call", { detail }));
    });
  }

  const service = (name) => (args = {}) => send({ service: name, args });

  const api = {
    // A job id names the call for cancel_command while it runs.
    invoke: (cmd, args = {}, job) =>
      send(typeof job === "string" ? { cmd: String(cmd), args, job } : { cmd: String(cmd), args }),
    listen: (event, handler) => {
      if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (e) => handler(e);
      listeners.get(name).add(entry);
      return Promise.resolve(() => { listeners.get(name)?.delete(entry); });
    },
    dialog: Object.freeze({ open: service("dialog.open") }),
    opener: Object.freeze({ openUrl: (url) => service("opener.open_url")({ url: String(url) }) }),
    process: Object.freeze({ restart: () => service("process.restart")({}) }),
    updater: Object.freeze({
      check: () => service("updater.check")({}),
      downloadAndInstall: (id) => service("updater.download_and_install")({ id: Number(id) }),
    }),
  };
  Object.defineProperty(window, "brisel", { value: Object.freeze(api), enumerable: false, writable: false, configurable: false });
})();
)js";
}

// `post` and `deliver` are set on the bridge world's global object because code outside this
// closure calls them, link_click_script among it. A request without a numeric id is dropped, as no
// reply could be matched to it. A rejected post is turned into an "err" envelope, so the page's
// promise settles in that case too.
std::string bridge_world_script() {
  return R"js((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.brisel;
  globalThis.post = (body) => handler.postMessage(JSON.stringify(body));

  const reply = (id, envelope) =>
    document.dispatchEvent(new CustomEvent("brisel:reply", { detail: JSON.stringify({ id, envelope }) }));

  document.addEventListener("brisel:call", (e) => {
    let request;
    try { request = JSON.parse(e.detail); } catch { return; }
    if (typeof request !== "object" || request === null || typeof request.id !== "number") return;
    handler.postMessage(JSON.stringify(request.body)).then(
      (envelope) => reply(request.id, envelope),
      (error) => reply(request.id, JSON.stringify({ err: String(error && error.message ? error.message : error) })));
  });

  globalThis.deliver = (event, payload) => {
    let value;
    try { value = JSON.parse(payload); } catch { return; }
    document.dispatchEvent(new CustomEvent("brisel:event", { detail: JSON.stringify({ event, payload: value }) }));
  };
})();
)js";
}

// Takes over left clicks on links that ask for a new window: target "_blank", or Ctrl or Shift
// held. The listener sits on the window in the bubbling phase, so the page's handlers on the link
// run first and can keep the click with preventDefault. Links of other schemes stay with the web
// view. It needs `post` from bridge_world_script in the same world.
std::string link_click_script() {
  return R"js((() => {
  "use strict";
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n) => n && n.tagName === "A" && typeof n.href === "string" && n.href !== "");
    if (!link) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    post({ service: "opener.open_url", args: { url: url.href } }).catch(() => {});
  });
})();
)js";
}

// The web view's script patterns match the host alone and never a port: a pattern that names one
// (the development server's) would match no document. The shell's own address checks compare the
// whole origin, port included, before any call is served or event delivered.
std::string page_script_pattern(std::string_view origin) {
  const size_t host = origin.find("://");
  const size_t colon = origin.rfind(':');
  const size_t bracket = origin.rfind(']');
  if (host != std::string_view::npos && colon > host + 2 && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view port = origin.substr(colon + 1);
    // Anything but digits after the colon is no port, and the origin then stays whole.
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos) {
      origin = origin.substr(0, colon);
    }
  }
  return std::string(origin) + "/*";
}

}  // namespace brisel::shell
