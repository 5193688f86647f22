// Injected by the window before the page's own scripts: the one object
// through which the page reaches the native side.
(() => {
  "use strict";
  if (location.protocol !== "dravo:" || window.__DRAVO_HOST__) return;
  if (!window.webkit || !window.webkit.messageHandlers.dravo) return;
  const channel = window.webkit.messageHandlers.dravo;
  // The window's mark of this frame: frames inside the page reach the same
  // channel, but their messages lack it and are refused.
  const token = "__DRAVO_FRAME_TOKEN__";
  const listeners = new Map();
  const dropHandlers = new Set();
  const closeHandlers = new Set();
  // Paths handed over before the page listens for drops (those named when
  // the program starts) wait for its first listener.
  let waitingDrop = null;

  // Every answer comes back as the JSON text {"ok": value} or {"err": message};
  // a large one is read, gzipped, from the window's scheme, named by {"parked": id}.
  const call = async (message) => {
    let answer = JSON.parse(await channel.postMessage(JSON.stringify({ ...message, token })));
    if (Object.prototype.hasOwnProperty.call(answer, "parked")) {
      const response = await fetch(`dravo://app/answer/${encodeURIComponent(answer.parked)}`);
      if (!response.ok) throw "Ответ ядра потерян; повторите действие";
      answer = await new Response(response.body.pipeThrough(new DecompressionStream("gzip"))).json();
    }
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
      if (waitingDrop !== null) {
        const e = waitingDrop;
        waitingDrop = null;
        setTimeout(() => report(entry, e));
      }
      return () => dropHandlers.delete(entry);
    },
    // The handler answers at once whether the window may close.
    onCloseRequest: async (handler) => {
      const entry = () => handler();
      closeHandlers.add(entry);
      return () => closeHandlers.delete(entry);
    },
    openDialog: (options) => call({ kind: "openDialog", options: options ?? {} }),
    saveDialog: (options) => call({ kind: "saveDialog", options: options ?? {} }),
    // Whether the window paints without a GPU; set by the window.
    paintsOnCpu: "__DRAVO_PAINTS_ON_CPU__" === "true",
  };

  const report = (fn, value) => {
    try {
      fn(value);
    } catch (e) {
      console.error(e);
    }
  };

  // The first unpacking in a page builds the engine's stream machinery,
  // about 8 ms more than any later one. Done once on a tiny answer while
  // the page has loaded and waits, the first file's first page is spared it.
  window.addEventListener(
    "load",
    () =>
      setTimeout(() => {
        const packed = Uint8Array.from(atob("H4sIAAAAAAACA6tWys9WssorzcmpBQC8y2bSCwAAAA=="), (c) => c.charCodeAt(0));
        new Response(new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"))).json().catch(() => {});
      }, 500),
    { once: true },
  );

  Object.defineProperty(window, "__DRAVO_HOST__", { value: Object.freeze(host) });
  // Called by the window with events and drag-and-drop.
  Object.defineProperty(window, "__DRAVO_HOST_EMIT__", {
    value: Object.freeze((event, payload) => {
      for (const fn of listeners.get(event) ?? []) report(fn, payload);
    }),
  });
  Object.defineProperty(window, "__DRAVO_HOST_DRAG__", {
    value: Object.freeze((e) => {
      if (dropHandlers.size === 0 && e && e.type === "drop") waitingDrop = e;
      for (const fn of dropHandlers) report(fn, e);
    }),
  });
  // Asked by the window before it closes: it closes unless a handler says no.
  Object.defineProperty(window, "__DRAVO_HOST_CLOSE__", {
    value: Object.freeze(() => {
      for (const fn of closeHandlers) {
        try {
          if (fn() === false) return false;
        } catch (e) {
          console.error(e);
        }
      }
      return true;
    }),
  });
})();
