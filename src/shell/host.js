// Injected by the window before the page's own scripts: the one object
// through which the page reaches the native side.
(() => {
  "use strict";
  if (location.protocol !== "dravo:" || window.__DRAVO_HOST__) return;
  if (!window.webkit || !window.webkit.messageHandlers.dravo) return;
  const channel = window.webkit.messageHandlers.dravo;
  const listeners = new Map();
  const dropHandlers = new Set();

  // Every answer comes back as the JSON text {"ok": value} or {"err": message}.
  const call = async (message) => {
    const answer = JSON.parse(await channel.postMessage(JSON.stringify(message)));
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  };

  const host = {
    invoke: (command, args) => call({ kind: "invoke", command: String(command), args: args ?? {} }),
    listen: async (event, handler) => {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => handler({ event: name, payload });
      listeners.get(name).add(entry);
      return () => listeners.get(name).delete(entry);
    },
    onDragDrop: async (handler) => {
      const entry = (e) => handler(e);
      dropHandlers.add(entry);
      return () => dropHandlers.delete(entry);
    },
    openDialog: (options) => call({ kind: "openDialog", options: options ?? {} }),
    saveDialog: (options) => call({ kind: "saveDialog", options: options ?? {} }),
  };

  const report = (fn, value) => {
    try {
      fn(value);
    } catch (e) {
      console.error(e);
    }
  };

  Object.defineProperty(window, "__DRAVO_HOST__", { value: Object.freeze(host) });
  // Called by the window with events and drag-and-drop.
  Object.defineProperty(window, "__DRAVO_HOST_EMIT__", {
    value: Object.freeze((event, payload) => {
      for (const fn of listeners.get(event) ?? []) report(fn, payload);
    }),
  });
  Object.defineProperty(window, "__DRAVO_HOST_DRAG__", {
    value: Object.freeze((e) => {
      for (const fn of dropHandlers) report(fn, e);
    }),
  });
})();
