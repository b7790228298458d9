// The page runtime: applies the native side's patch batches to the document, runs its
// evaluations, and sends events and channel messages back, in order.
//
// Operations of a batch (ids are the native side's; 0 is the body):
//   ["c", id, tag, svg]        create an element        ["t", id, text]   create a text node
//   ["x", id, text]            set a text node's text   ["i", parent, id, before|0]  insert or move
//   ["r", id]                  remove                   ["a", id, name, value|null]  attribute
//   ["p", id, name, value]     DOM property             ["s", id, name, value|null]  one style property
//   ["l", id, event, stop, prevent]  listen             ["u", id, event]  stop listening
//   ["m", id, code]            run code with `el` bound to the element, once it is in the page
//   ["reset"]                  forget everything (a page that connects afresh)
(() => {
  "use strict";
  const SVG = "http://www.w3.org/2000/svg";
  const nodes = new Map([[0, document.body]]);
  const ids = new WeakMap();
  const listeners = new Map();  // "id event" → function
  let events = null;  // the stream from the native side, in browser mode

  // ---- to the native side, in order
  const token = new URLSearchParams(location.search).get("t");
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tw;
  let queue = Promise.resolve();
  function post(message) {
    const text = JSON.stringify(message);
    if (webkit) {
      webkit.postMessage(text);
      return;
    }
    queue = queue.then(() => fetch(`/send?t=${token}`, { method: "POST", body: text }).catch(() => {}));
  }

  // Page scripts talk to the native side through named channels.
  window.twHost = {
    send(name, data) {
      post({ type: "channel", name, data: JSON.stringify(data === undefined ? null : data) });
    },
  };

  function eventData(event) {
    const target = event.currentTarget;
    const box = target.getBoundingClientRect ? target.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
    return {
      value: target.value === undefined ? "" : String(target.value),
      checked: !!target.checked,
      key: event.key || "",
      code: event.code || "",
      shift: !!event.shiftKey,
      ctrl: !!event.ctrlKey,
      alt: !!event.altKey,
      meta: !!event.metaKey,
      x: event.clientX === undefined ? 0 : event.clientX - box.left,
      y: event.clientY === undefined ? 0 : event.clientY - box.top,
      width: box.width,
      height: box.height,
    };
  }

  function forget(node) {
    const id = ids.get(node);
    if (id !== undefined) {
      nodes.delete(id);
      for (const key of [...listeners.keys()]) if (key.startsWith(`${id} `)) listeners.delete(key);
    }
    for (const child of node.childNodes) forget(child);
  }

  function reset() {
    for (const [id, node] of nodes) if (id !== 0) node.remove();
    nodes.clear();
    nodes.set(0, document.body);
    listeners.clear();
  }

  const operations = {
    c(id, tag, svg) {
      const node = svg ? document.createElementNS(SVG, tag) : document.createElement(tag);
      nodes.set(id, node);
      ids.set(node, id);
    },
    t(id, text) {
      const node = document.createTextNode(text);
      nodes.set(id, node);
      ids.set(node, id);
    },
    x(id, text) { nodes.get(id).textContent = text; },
    i(parent, id, before) { nodes.get(parent).insertBefore(nodes.get(id), before ? nodes.get(before) : null); },
    r(id) {
      const node = nodes.get(id);
      if (!node) return;
      node.remove();
      forget(node);
    },
    a(id, name, value) {
      const node = nodes.get(id);
      if (value === null) node.removeAttribute(name); else node.setAttribute(name, value);
    },
    p(id, name, value) { nodes.get(id)[name] = value; },
    s(id, name, value) {
      const style = nodes.get(id).style;
      if (value === null) style.removeProperty(name); else style.setProperty(name, value);
    },
    l(id, type, stop, prevent) {
      const node = nodes.get(id);
      const key = `${id} ${type}`;
      if (listeners.has(key)) node.removeEventListener(type, listeners.get(key));
      const listener = (event) => {
        if (stop) event.stopPropagation();
        if (prevent) event.preventDefault();
        post({ type: "event", id, event: type, data: eventData(event) });
      };
      listeners.set(key, listener);
      node.addEventListener(type, listener);
    },
    u(id, type) {
      const key = `${id} ${type}`;
      const listener = listeners.get(key);
      if (listener) nodes.get(id).removeEventListener(type, listener);
      listeners.delete(key);
    },
    m(id, code) { new Function("el", code)(nodes.get(id)); },
    reset,
  };

  // ---- from the native side
  function receive(message) {
    if (message.type === "batch") {
      for (const [name, ...args] of message.ops) operations[name](...args);
    } else if (message.type === "eval") {
      (0, eval)(message.code);
    } else if (message.type === "moved") {
      if (events) events.close();  // the app moved to a newer tab; this one stays quiet
      reset();
      const note = document.createElement("p");
      note.className = "moved";
      note.textContent = "Tarnwick is open in another tab now.";
      note.style.cssText = "color:#a1a1aa;font:13px sans-serif;padding:24px";
      document.body.replaceChildren(note);
    }
  }
  window.twRuntime = { receive };

  // The program is gone: nothing on the page would answer any more, so it says so and keeps still.
  function showStopped() {
    for (const control of document.querySelectorAll("button, input, select, textarea")) control.disabled = true;
    for (const video of document.querySelectorAll("video")) video.pause();
    for (const child of document.body.children) child.inert = true;
    const cover = document.createElement("div");
    cover.className = "stopped";
    cover.setAttribute("role", "alert");
    cover.textContent = "Tarnwick has stopped. Start it again, then reload this page.";
    cover.style.cssText = "position:fixed;inset:0;z-index:1000;display:flex;align-items:center;justify-content:center;" +
      "padding:24px;text-align:center;background:rgba(24,24,27,0.88);color:#f4f4f5;font:15px sans-serif";
    document.body.append(cover);
  }

  if (!webkit) {
    events = new EventSource(`/events?t=${token}`);
    events.onmessage = (event) => receive(JSON.parse(event.data));
    // The stream ends only when the program stops (a tab that a newer one replaced is told so and
    // closes its stream first); the browser would otherwise try again for ever, in silence.
    events.onerror = () => {
      if (events.readyState === EventSource.OPEN) return;
      events.close();
      showStopped();
    };
  }
})();
