// The shell's page-side bridge, installed at document start in every frame. Commands travel as
// POST requests on the ipc scheme: the engine itself adds the calling frame's Origin header, which
// page script cannot forge, and the native side checks it before it reads the body.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PELSOR_IPC__')) return;

  // Captured before page script runs, so that replacing them later changes nothing here.
  const fetch_ = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const is_view = ArrayBuffer.isView;
  const PromiseCtor = Promise;
  const listeners = new Map();
  let next_listener = 1;

  function body_of(args) {
    if (args instanceof ArrayBuffer) return args;
    if (is_view(args)) return args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength);
    return stringify(args === undefined ? {} : args);
  }

  async function answer_of(response) {
    const type = response.headers.get('Content-Type') || '';
    const value = type.startsWith('application/octet-stream')
      ? await response.arrayBuffer()
      : parse(await response.text());
    if (response.ok) return value;
    throw value;
  }

  function invoke(command, args) {
    let body;
    try {
      body = body_of(args);
    } catch (error) {
      return PromiseCtor.reject(error);
    }
    return fetch_('ipc://localhost/' + encode(String(command)), { method: 'POST', body: body })
      .then(answer_of);
  }

  // Events: handlers per event name; the native side calls deliver_event in the main frame.
  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    const id = next_listener++;
    listeners.set(id, { event: String(event), handler: handler });
    return id;
  }

  function unlisten(id) {
    listeners.delete(id);
  }

  function deliver_event(event, payload) {
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== event) continue;
      try {
        listener.handler({ event: event, id: id, payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    }
  }

  const ipc = Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, deliver_event: deliver_event });
  Object.defineProperty(window, '__PELSOR_IPC__', {
    value: ipc, enumerable: false, writable: false, configurable: false,
  });
})();
