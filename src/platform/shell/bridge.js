// The window shell's bridge: gives the page one global object, window.__QN_BRIDGE__, through which it
// calls the launcher's commands and the shell's own operations, subscribes to events and drives
// its own window. The shell injects this text before any script of the page runs and calls it
// with the window's label.
(function (windowLabel) {
  "use strict";
  const channel = window.webkit.messageHandlers.quor;
  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextListenerId = 1;

  // Every answer is a JSON text: {"ok":true,"value":...} or {"ok":false,"error":"..."}. A failure
  // rejects with the plain message text.
  function invoke(name, args) {
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return channel.postMessage({ name: String(name), args: argsJson === undefined ? "null" : argsJson })
      .then((reply) => {
        const answer = JSON.parse(reply);
        if (answer.ok) return answer.value;
        throw answer.error;
      });
  }

  function listen(event, handler) {
    const name = String(event);
    return invoke("event:listen", { event: name }).then(() => {
      const id = nextListenerId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return function unlisten() {
        const set = listeners.get(name);
        if (set) set.delete(id);
        return invoke("event:unlisten", { event: name, id: id }).catch(() => {});
      };
    });
  }

  // Called by the shell for every event that reaches this page.
  function deliver(event, payloadJson) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (e) {
      return;
    }
    for (const [id, handler] of Array.from(set.entries())) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const currentWindow = Object.freeze({
    label: windowLabel,
    minimize: () => invoke("window:minimize").then(() => undefined),
    unminimize: () => invoke("window:unminimize").then(() => undefined),
    setFocus: () => invoke("window:set_focus").then(() => undefined),
    isFullscreen: () => invoke("window:is_fullscreen"),
    setFullscreen: (fullscreen) => invoke("window:set_fullscreen", { fullscreen: !!fullscreen }).then(() => undefined),
    close: () => invoke("window:close").then(() => undefined),
    isMinimized: () => invoke("window:is_minimized"),
    isMaximized: () => invoke("window:is_maximized"),
    isFocused: () => invoke("window:is_focused"),
    isVisible: () => invoke("window:is_visible"),
    title: () => invoke("window:title"),
    innerSize: () => invoke("window:inner_size"),
    outerSize: () => invoke("window:outer_size"),
    onResized: (handler) => listen("window:resized", handler),
  });

  const bridge = Object.freeze({
    invoke: invoke,
    listen: listen,
    getCurrentWindow: () => currentWindow,
    __deliver: deliver,
  });
  Object.defineProperty(window, "__QN_BRIDGE__", { value: bridge, writable: false, enumerable: false, configurable: false });
})
