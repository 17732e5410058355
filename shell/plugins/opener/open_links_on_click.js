// Opens links that lead away from the app in the system's browser instead of a new webview: a
// plain primary click on a link that opens a new window (target "_blank", or Ctrl or Shift held)
// to another origin, for web, mail and phone addresses. Every other click behaves as the page
// defines.
(function () {
  'use strict';
  const URL_ = URL;
  const opened_protocols = ['http:', 'https:', 'mailto:', 'tel:'];

  function link_on_path(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const node of path) {
      if (node && node.nodeName === 'A') return node;
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = link_on_path(event);
    if (!link) return;
    const address = link.href;
    if (typeof address !== 'string' || address === '') return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL_(address);
    } catch (_) {
      return;
    }
    if (url.origin === window.location.origin) return;
    if (!opened_protocols.includes(url.protocol)) return;
    const ipc = window.__PELSOR_IPC__;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: address }).catch(function (error) {
      console.error('could not open ' + address + ':', error);
    });
  });
})();
