// The page world's script, installed at document start in every window and
// the same for all of them. It holds the command road (bridge.js) and joins
// it to the channel world, with which it shares only the DOM: texts cross
// as the detail of 'shell-bridge:*' events. The host fills in the App URL's
// origin and the largest piece of a call before installing it.
(function () {
  if (location.origin !== __SHELL_APP_ORIGIN__) return;
  /* insert: bridge.js */
  window.addEventListener('shell-bridge:in', function (e) { window.__shellReceive(e.detail); });
  window.addEventListener('shell-bridge:ready', function (e) {
    const out = function (kind, text) {
      window.dispatchEvent(new CustomEvent('shell-bridge:' + kind, { detail: text }));
    };
    // A call of megabytes crosses in pieces, a task each: in one, its text
    // held the page for a third of a second, every frame and input waiting.
    // Later calls wait behind it, so that the host takes them in order.
    // A call comes as its text, or as the text around its long strings and
    // those strings, each as its pieces ({ texts, longs }), which are escaped
    // here piece by piece.
    const piece = __SHELL_CALL_PIECE_CHARS__;
    const callKey = Array.from(crypto.getRandomValues(new Uint32Array(2)), function (n) { return n.toString(36); }).join('');
    const queued = [];
    const tick = new MessageChannel();
    let nextCall = 0;
    let cutting = null;
    function next() {
      // Runs of long strings are escaped as they go; the others are text.
      const run = cutting.runs[cutting.run].text;
      let end = Math.min(cutting.at + piece, run.length);
      // Never between the two halves of a character beyond U+FFFF.
      const last = run.charCodeAt(end - 1);
      if (end < run.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      let body = run.slice(cutting.at, end);
      if (cutting.runs[cutting.run].escaped) body = JSON.stringify(body).slice(1, -1);
      const head = cutting.name + ' ' + cutting.index++ + '\n';
      cutting.at = end;
      if (end === run.length) {
        cutting.run += 1;
        cutting.at = 0;
      }
      if (cutting.run < cutting.runs.length) {
        out('part', head + body);
        tick.port2.postMessage(null);
        return;
      }
      out('lastPart', head + body);
      cutting = null;
      while (queued.length > 0 && cutting === null) send(queued.shift());
    }
    function send(call) {
      if (cutting !== null) queued.push(call);
      else if (typeof call === 'string' && call.length <= piece) out('out', call);
      else {
        const runs = [];
        const text = function (t) { runs.push({ text: t, escaped: false }); };
        if (typeof call === 'string') text(call);
        else
          call.texts.forEach(function (t, i) {
            if (i > 0) call.longs[i - 1].forEach(function (p) { runs.push({ text: p, escaped: true }); });
            text(t);
          });
        cutting = { name: callKey + '.' + nextCall++, index: 0, runs: runs, run: 0, at: 0 };
        next();
      }
    }
    tick.port1.onmessage = next;
    window.__shellConnect(send, e.detail);
  });
})();
