// The host's page-side API, injected into every page before the page's own scripts:
// window.moravelHost.invoke(command, args) -> Promise of the JSON reply (rejected with the
// error text). Calls made before the native channel is up wait for it.
(function () {
  'use strict';
  if (window.moravelHost) return;

  let bridge = null;
  const waiting = [];

  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.moravelBridge;
      waiting.splice(0).forEach(function (send) { send(); });
    });
    return true;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      let argsText;
      try {
        argsText = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      function send() {
        bridge.invoke(String(command), argsText, function (replyText) {
          const reply = JSON.parse(replyText);
          if (reply.ok) resolve(reply.value); else reject(reply.error);
        });
      }
      if (bridge) send(); else waiting.push(send);
    });
  }

  if (!connect()) document.addEventListener('DOMContentLoaded', connect, { once: true });

  function call(command) {
    return function (args) { return invoke(command, args); };
  }

  const host = {
    invoke: invoke,
    app: {
      getName: call('plugin:app|name'),
      getVersion: call('plugin:app|version'),
      getIdentifier: call('plugin:app|identifier'),
    },
    window: {
      innerSize: call('plugin:window|inner_size'),
      outerSize: call('plugin:window|outer_size'),
      scaleFactor: call('plugin:window|scale_factor'),
      title: call('plugin:window|title'),
      isVisible: call('plugin:window|is_visible'),
      isMinimized: call('plugin:window|is_minimized'),
      isMaximized: call('plugin:window|is_maximized'),
      isFocused: call('plugin:window|is_focused'),
    },
  };
  Object.defineProperty(window, 'moravelHost', { value: host, enumerable: true });
})();
