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

  // Strings longer than this are never parsed or escaped in one task of the
  // page: a customer text of 5 MB, parsed or escaped whole, held the page for
  // a third of a second.
  const longText = 1 << 18;
  // A long string comes from the worker in pieces of this many characters:
  // small enough for the engine's young objects, each a short task to take
  // in, to read and to send back to the host.
  const pieceChars = 1 << 15;
  // Characters of long strings the worker names rather than sends again,
  // beside the newest: texts of 1, 5 and 16 MB at once.
  const keptChars = 1 << 25;

  // Whether `value` holds a string longer than longText, looked for without
  // recursion (a value may be deep). An array is read by index: the keys of
  // a file's bytes as numbers would be millions of texts; an object by
  // for-in, which copies nothing (half the time of Object.values on a batch
  // of sessions).
  function holdsLongText(value) {
    if (typeof value === 'string') return value.length > longText;
    const stack = [value];
    const longOrInside = (item) => {
      if (typeof item === 'string') return item.length > longText;
      if (item !== null && typeof item === 'object') stack.push(item);
      return false;
    };
    while (stack.length > 0) {
      const v = stack.pop();
      if (Array.isArray(v)) {
        for (let i = 0; i < v.length; i++) if (longOrInside(v[i])) return true;
      } else {
        for (const key in v) if (longOrInside(v[key])) return true;
      }
    }
    return false;
  }

  // A call as its JSON text; one that holds long strings as the text around
  // them and the strings themselves, still to escape ({ texts, longs }: the
  // text is texts[0], longs[0] escaped, texts[1], ...), for the sender to
  // escape piece by piece. Each of longs is a string's pieces: those it came
  // in where it came from a reply (piecesOf), else the string alone.
  function callText(message) {
    if (!holdsLongText(message.args)) return JSON.stringify(message);
    const mark = 'shell-long-text:' + documentKey;
    const longs = [];
    const text = JSON.stringify(message, (key, value) => {
      if (typeof value !== 'string' || value.length <= longText) return value;
      longs.push(piecesOf(value) || [value]);
      return mark;
    });
    return { texts: text.split(mark), longs };
  }

  function post(message) {
    const text = callText(message);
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

  // The worker that fetches and parses large values (workerMain), made for
  // the first; null where none can be made, and the page does it itself.
  let worker;
  const inWorker = new Map(); // fetch id -> { address, resolve, reject, value, holes, at, text, parts }
  let nextFetch = 1;
  // The long strings the worker handed over and still names, by its number
  // for them: { text, pieces }. A string that comes again (the session poll
  // brings a customer's newest text every 5 s) is this same string, not a
  // new one of tens of megabytes.
  const longTexts = new Map();

  // The pieces a long string of a reply came in, in order, or null for any
  // other string. Reading them reads the string without making it one flat
  // string: for 16 MB of text that took this engine a tenth of a second and
  // more, in one task, every time.
  function piecesOf(text) {
    if (typeof text !== 'string' || text.length <= longText) return null;
    // The newest first: a string of another of the same length and content
    // would be read whole, and the text asked about is mostly the newest.
    const kept = Array.from(longTexts.values());
    for (let i = kept.length - 1; i >= 0; i--) if (kept[i].text.length === text.length && kept[i].text === text) return kept[i].pieces;
    return null;
  }

  // Every failure the host produces is a text; so is this one.
  const fetchFailure = (why) => 'the reply could not be fetched: ' + why;

  function fetchValue(address) {
    if (worker === undefined) worker = startWorker();
    if (worker === null) return fetchOnPage(address);
    return new Promise((resolve, reject) => {
      const id = nextFetch++;
      inWorker.set(id, { address, resolve, reject, value: undefined, holes: null, at: 0, text: '', parts: [] });
      worker.postMessage({ id, address });
    });
  }

  function startWorker() {
    try {
      const source =
        'const read = (' + valueReader + ')(' + valueParts + ', XMLHttpRequest);\n' +
        'const parseValue = ' + parseValue + ';\n' +
        '(' + workerMain + ')(read, parseValue, ' + longText + ', ' + pieceChars + ', ' + keptChars + ');';
      const made = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
      made.onmessage = (e) => fromWorker(e.data);
      // A worker that cannot run leaves its values to the page.
      made.onerror = (e) => {
        if (e && typeof e.preventDefault === 'function') e.preventDefault();
        worker = null;
        const left = Array.from(inWorker.values());
        inWorker.clear();
        for (const f of left) fetchOnPage(f.address).then(f.resolve, f.reject);
      };
      return made;
    } catch (e) {
      return null;
    }
  }

  // The worker answers { id, failure }; or { id, text }, the value's text,
  // which holds no long strings and is parsed here, as it would be without a
  // worker; or { id, rest, holes, forget }: the value's JSON text with its
  // long strings left out (null), and where they go, in order: { path,
  // same }, a string the page keeps (longTexts), or { path, length, long },
  // a new one, to keep under the number `long`; then the new strings, in
  // order, as { id, piece } messages, one task each. `forget` names the
  // kept strings the worker no longer names; none of them is in `holes`.
  function fromWorker(m) {
    const f = inWorker.get(m.id);
    if (!f) return;
    if (typeof m.failure === 'string' || typeof m.text === 'string') {
      inWorker.delete(m.id);
      if (typeof m.failure === 'string') return f.reject(fetchFailure(m.failure));
      try {
        f.resolve(parseValue(m.text));
      } catch (why) {
        f.reject(fetchFailure(why));
      }
      return;
    }
    if (f.holes === null) {
      f.value = JSON.parse(m.rest);
      f.holes = m.holes;
      for (const long of m.forget) longTexts.delete(long);
    } else {
      // Joined as a rope of the pieces: a flat copy is made only where the
      // text is read whole.
      f.text += m.piece;
      f.parts.push(m.piece);
      const hole = f.holes[f.at];
      if (f.text.length < hole.length) return;
      longTexts.set(hole.long, { text: f.text, pieces: Object.freeze(f.parts) });
      f.value = putAt(f.value, hole.path, f.text);
      f.text = '';
      f.parts = [];
      f.at += 1;
    }
    // Strings the page keeps go in at once, up to the next one still to come.
    for (let hole = f.holes[f.at]; hole !== undefined && hole.same !== undefined; hole = f.holes[++f.at]) {
      const kept = longTexts.get(hole.same);
      if (kept === undefined) {
        inWorker.delete(m.id);
        return f.reject(fetchFailure('a text it names is not kept'));
      }
      f.value = putAt(f.value, hole.path, kept.text);
    }
    if (f.at === f.holes.length) {
      inWorker.delete(m.id);
      f.resolve(f.value);
    }
  }

  // `value` with `text` put where `path` (keys from the top) leads.
  function putAt(value, path, text) {
    if (path.length === 0) return text;
    let holder = value;
    for (let i = 0; i < path.length - 1; i++) holder = holder[path[i]];
    holder[path[path.length - 1]] = text;
    return value;
  }

  // The value of a kept text; throws why not. In the worker and on the page.
  function parseValue(text) {
    let value = null;
    try {
      value = JSON.parse(text);
    } catch (e) {}
    // A kept value is never the text "null": null is a body that is no JSON.
    if (value === null) throw 'the value is not JSON';
    return value;
  }

  // Reads the text kept at an address, fetched in `parts` parts at once, or
  // rejects with why not. Runs in the worker from its own text, and on the
  // page where no worker can be made.
  function valueReader(parts, Request) {
    function fetchPart(address, index) {
      return new Promise((resolve, reject) => {
        const request = new Request();
        request.open('GET', address + '?part=' + index + '&of=' + parts);
        request.onload = () => (request.status === 200 ? resolve(request.responseText) : reject('status ' + request.status));
        request.onerror = () => reject('nothing was served');
        request.send();
      });
    }
    return function read(address) {
      const asked = [];
      for (let i = 0; i < parts; i++) asked.push(fetchPart(address, i));
      return Promise.all(asked).then((texts) => texts.join(''));
    };
  }

  // The worker's side of fromWorker(); nothing of the page reaches it.
  function workerMain(read, parseValue, longText, pieceChars, keptChars) {
    // Whether the JSON text may hold a string longer than longText: some run
    // between two quotes is longer (escapes only lengthen a string's text).
    // Looked at first: a value without one (a file's bytes as numbers) is
    // parsed on the page alone, not twice.
    function mayHoldLongText(text) {
      let at = text.indexOf('"');
      while (at >= 0) {
        let end = at;
        for (;;) {
          end = text.indexOf('"', end + 1);
          if (end < 0) return true; // not JSON: the parse says so
          let slashes = 0;
          while (text.charCodeAt(end - 1 - slashes) === 92) slashes++;
          if (slashes % 2 === 0) break;
        }
        if (end - at - 1 > longText) return true;
        at = text.indexOf('"', end + 1);
      }
      return false;
    }
    // The strings of `value` longer than longText, each taken out (null in
    // its place); without recursion.
    function takeLongTexts(value) {
      if (typeof value === 'string') return value.length > longText ? [{ path: [], text: value }] : [];
      const holes = [];
      const stack = [[value, []]];
      const look = (holder, key, path) => {
        const v = holder[key];
        if (typeof v === 'string' && v.length > longText) {
          holes.push({ path: path.concat([key]), text: v });
          holder[key] = null;
        } else if (v !== null && typeof v === 'object') {
          stack.push([v, path.concat([key])]);
        }
      };
      while (stack.length > 0) {
        const [holder, path] = stack.pop();
        // An array by index: its keys as texts would be millions for a file's bytes.
        if (Array.isArray(holder)) for (let i = 0; i < holder.length; i++) look(holder, i, path);
        else for (const key of Object.keys(holder)) look(holder, key, path);
      }
      return holes;
    }
    // The long strings handed over lately, the latest first, as the page
    // keeps them: { long, text }, up to keptChars characters in all, beside
    // those of the latest answer.
    const handed = [];
    let handedChars = 0;
    let nextLong = 1;
    // Where each long string goes, named when the page keeps it already;
    // and the kept strings the page may forget, none of this answer's.
    function holesFor(holes) {
      const where = holes.map((h) => {
        const i = handed.findIndex((k) => k.text.length === h.text.length && k.text === h.text);
        if (i < 0) {
          handed.unshift({ long: nextLong, text: h.text });
          handedChars += h.text.length;
          return { path: h.path, length: h.text.length, long: nextLong++ };
        }
        const [kept] = handed.splice(i, 1);
        handed.unshift(kept);
        return { path: h.path, same: kept.long };
      });
      // This answer's strings stand first.
      const answer = new Set(where.map((w) => w.long || w.same));
      const forget = [];
      while (handedChars > keptChars && !answer.has(handed[handed.length - 1].long)) {
        const old = handed.pop();
        handedChars -= old.text.length;
        forget.push(old.long);
      }
      return { where, forget };
    }
    self.onmessage = (e) => {
      const { id, address } = e.data;
      read(address)
        .then((text) => {
          if (!mayHoldLongText(text)) return self.postMessage({ id, text });
          const value = parseValue(text);
          const holes = takeLongTexts(value);
          if (holes.length === 0) return self.postMessage({ id, text });
          const { where, forget } = holesFor(holes);
          self.postMessage({ id, rest: JSON.stringify(value), holes: where, forget });
          holes.forEach((h, i) => {
            if (where[i].same !== undefined) return;
            // Never between the two halves of a character beyond U+FFFF:
            // the pieces are read one by one.
            for (let at = 0, end = 0; at < h.text.length; at = end) {
              end = Math.min(at + pieceChars, h.text.length);
              const last = h.text.charCodeAt(end - 1);
              if (end < h.text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
              self.postMessage({ id, piece: h.text.slice(at, end) });
            }
          });
        })
        .catch((why) => self.postMessage({ id, failure: String(why) }));
    };
  }

  function fetchOnPage(address) {
    return valueReader(valueParts, Request)(address)
      .then(parseValue)
      .catch((why) => {
        throw fetchFailure(why);
      });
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
      textPieces: piecesOf,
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
