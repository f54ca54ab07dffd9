// The channel world's script: the page's web channel lives in a script world
// of its own, out of reach of any page's scripts, and only a page of the App
// URL opens it. The host fills in the App URL's origin and Qt's
// qwebchannel.js before installing it.
(function () {
  if (location.origin !== __SHELL_APP_ORIGIN__) return;
  /* insert: qwebchannel.js */
  new QWebChannel(qt.webChannelTransport, function (channel) {
    const bridge = channel.objects.shell_bridge;
    bridge.message.connect(function (text) {
      window.dispatchEvent(new CustomEvent('shell-bridge:in', { detail: text }));
    });
    window.addEventListener('shell-bridge:out', function (e) {
      if (typeof e.detail === 'string') bridge.call = e.detail;
    });
    window.addEventListener('shell-bridge:part', function (e) {
      if (typeof e.detail === 'string') bridge.part = e.detail;
    });
    window.addEventListener('shell-bridge:lastPart', function (e) {
      if (typeof e.detail === 'string') bridge.lastPart = e.detail;
    });
    window.dispatchEvent(new CustomEvent('shell-bridge:ready', { detail: bridge.label }));
  });
})();
