// The page side of the command road, installed at document start in every
// window. The script is the same for every window: the backend supplies the
// transport and the window's label by calling __shellConnect(send, label)
// once the page's own channel is up, and hands every host message to
// __shellReceive(text).
(function () {
  'use strict';
  if (window.__shell) return;

  const pending = new Map();
  const listeners = new Map(); // event name -> Map(id -> { handler, target })
  const outbox = [];
  let send = null;
  let label = null;
  let markReady;
  const ready = new Promise((resolve) => (markReady = resolve));
  let nextId = 1;
  // Large reply values are read with XMLHttpRequest, not the fetch API:
  // this engine's fetch takes no scheme but the web's own.
  const Request = window.XMLHttpRequest;
  // Call ids are unique to this document, so that a reply to a call of the
  // page that was here before a reload is never taken for one of ours.
  const documentKey = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('')

  function post(message) {
    const text = JSON.stringify(message);
    if (send) send(text);
    else outbox.push(text);
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = documentKey + '.' + nextId++;
      pending.set(id, { resolve, reject });
      post({ id, cmd, args: args === undefined ? {} : args });
    });
  }

  function receive(text) {
    let m;
    try {
      m = JSON.parse(text);
    } catch (e) {
      console.error('shell: unreadable host message', e);
      return;
    }
    if (m.kind === 'reply') {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      const settle = (value) => (m.ok ? p.resolve(value) : p.reject(value));
      // A large value waits at an address of the host, once, rather than
      // riding in the message.
      if (typeof m.valueAt === 'string') fetchValue(m.valueAt).then(settle, p.reject);
      else settle(m.value);
    } else if (m.kind === 'event') {
      const byId = listeners.get(m.event);
      if (!byId) return;
      const event = { event: m.event, payload: m.payload, windowLabel: m.windowLabel };
      for (const { handler, target } of Array.from(byId.values())) {
        if (target && m.target && target !== m.target) continue;
        try {
          handler(event);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  // A large value is fetched in this many parts at once: the engine hands a
  // page such a body 64 KiB at a time, each piece waiting for the last to be
  // taken, so one request of tens of MiB spent most of its time waiting.
  const valueParts = 8;

  // Every failure the host produces is a text; so is this one.
  function fetchValue(address) {
    const fetchPart = (index) =>
      new Promise((resolve, reject) => {
        const request = new Request();
        request.open('GET', address + '?part=' + index + '&of=' + valueParts);
        request.onload = () => (request.status === 200 ? resolve(request.responseText) : reject('status ' + request.status));
        request.onerror = () => reject('nothing was served');
        request.send();
      });
    const parts = [];
    for (let i = 0; i < valueParts; i++) parts.push(fetchPart(i));
    return Promise.all(parts).then(
      (texts) => {
        let value = null;
        try {
          value = JSON.parse(texts.join(''));
        } catch (e) {}
        // A kept value is never the text "null": null is a body that is no JSON.
        if (value === null) throw 'the reply could not be fetched: the value is not JSON';
        return value;
      },
      (why) => {
        throw 'the reply could not be fetched: ' + why;
      },
    );
  }

  // options.target: only events addressed to that window label.
  function listen(event, handler, options) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, { handler, target: options && options.target });
    return Promise.resolve(function unlisten() {
      const byId = listeners.get(event);
      if (byId) byId.delete(id);
    });
  }

  Object.defineProperty(window, '__shell', {
    value: Object.freeze({
      // Known once the channel is up (`ready`); never guessed before.
      get label() {
        if (label === null) throw new Error('shell: the window label is not known before the bridge is ready');
        return label;
      },
      ready,
      invoke,
      listen,
      emit: (event, payload) => invoke('shell:event|emit', { event, payload }),
    }),
    writable: false,
    configurable: false,
  });

  window.__shellReceive = receive;
  window.__shellConnect = function (sendFn, windowLabel) {
    if (send) return;
    send = sendFn;
    label = windowLabel;
    for (const text of outbox.splice(0)) send(text);
    markReady();
  };
})();
