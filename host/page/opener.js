// The link opener's page API, and its click interception: a primary click on a link that asks
// for a new window (target "_blank", or Ctrl/Shift held) to an http, https, mailto or tel URL is
// cancelled and handed to the native opener, which opens it only where permitted.
(function () {
  'use strict';
  const host = window.moravelHost;
  if (!host || host.opener) return;

  function openUrl(url) {
    return host.invoke('plugin:opener|open_url', { url: String(url) });
  }

  Object.defineProperty(host, 'opener', {
    enumerable: true,
    value: Object.freeze({
      openUrl: openUrl,
      openPath: function (path) { return host.invoke('plugin:opener|open_path', { path: String(path) }); },
      revealItemInDir: function (path) {
        return host.invoke('plugin:opener|reveal_item_in_dir', { path: String(path) });
      },
    }),
  });

  const OPENED_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(function (el) {
      return el && typeof el.nodeName === 'string' && el.nodeName.toUpperCase() === 'A';
    });
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (!OPENED_SCHEMES.includes(url.protocol)) return;
    event.preventDefault();
    openUrl(url.toString());
  });
})();
