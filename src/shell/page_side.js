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
    const piece = __SHELL_CALL_PIECE_CHARS__;
    const callKey = Array.from(crypto.getRandomValues(new Uint32Array(2)), function (n) { return n.toString(36); }).join('');
    const queued = [];
    const tick = new MessageChannel();
    let nextCall = 0;
    let cutting = null;
    function next() {
      let end = Math.min(cutting.at + piece, cutting.text.length);
      // Never between the two halves of a character beyond U+FFFF.
      const last = cutting.text.charCodeAt(end - 1);
      if (end < cutting.text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      const head = cutting.name + ' ' + cutting.index++ + '\n';
      const text = head + cutting.text.slice(cutting.at, end);
      cutting.at = end;
      if (end < cutting.text.length) {
        out('part', text);
        tick.port2.postMessage(null);
        return;
      }
      out('lastPart', text);
      cutting = null;
      while (queued.length > 0 && cutting === null) send(queued.shift());
    }
    function send(text) {
      if (cutting !== null) queued.push(text);
      else if (text.length <= piece) out('out', text);
      else {
        cutting = { name: callKey + '.' + nextCall++, index: 0, text: text, at: 0 };
        next();
      }
    }
    tick.port1.onmessage = next;
    window.__shellConnect(send, e.detail);
  });
})();
