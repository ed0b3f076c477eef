#pragma once
// The script the window injects into its page before any of the page's own
// scripts: `window.__QUARN_SHELL__`, the page's side of the command channel.
// Calls go to the message handler "quarn" and resolve with the result or
// reject with the error text; the window delivers events through deliver().

namespace quarn::shell::gtk {

inline constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (window.__QUARN_SHELL__ || !handlers || !handlers.quarn) return;
  var channel = handlers.quarn;
  var listeners = new Map();
  function call(message) {
    return channel.postMessage(JSON.stringify(message)).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value === undefined ? null : reply.value;
      throw reply.error;
    });
  }
  function argsOf(args) {
    return args === undefined || args === null ? {} : args;
  }
  var shell = {
    invoke: function (cmd, args) {
      return call({ kind: "invoke", cmd: String(cmd), args: argsOf(args) });
    },
    plugin: function (cmd, args) {
      return call({ kind: "plugin", cmd: String(cmd), args: argsOf(args) });
    },
    listen: function (event, handler) {
      var name = String(event);
      return shell.plugin("plugin:event|listen", { event: name }).then(function (id) {
        listeners.set(id, { event: name, handler: handler });
        return id;
      });
    },
    unlisten: function (event, id) {
      listeners.delete(id);
      return shell.plugin("plugin:event|unlisten", { event: String(event), eventId: id }).then(function () {});
    },
    deliver: function (event, payload) {
      listeners.forEach(function (entry) {
        if (entry.event !== event) return;
        try {
          entry.handler({ event: event, payload: payload });
        } catch (error) {
          console.error(error);
        }
      });
    }
  };
  Object.defineProperty(window, "__QUARN_SHELL__", {
    value: Object.freeze(shell), writable: false, configurable: false, enumerable: false
  });
})();)JS";

// Tells the window whether the page shows its dark palette (the class "dark"
// on the root element), at load and on every change, so that the window's own
// widgets and native menus can follow.
inline constexpr const char* kThemeScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var root = document.documentElement;
  if (!handlers || !handlers.quarnTheme || !root) return;
  var last = null;
  function report() {
    var dark = root.classList.contains("dark") ? "dark" : "light";
    if (dark === last) return;
    last = dark;
    handlers.quarnTheme.postMessage(dark);
  }
  new MutationObserver(report).observe(root, { attributes: true, attributeFilter: ["class"] });
  report();
})();)JS";

}  // namespace quarn::shell::gtk
