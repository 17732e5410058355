// The shell's page-side bridge, installed at document start in every frame. Commands travel as
// POST requests on the ipc scheme: the engine itself adds the calling frame's Origin header, which
// page script cannot forge, and the native side checks it before it reads the body. Each request
// bears this run's mark, which only this closure knows: the native side reads no body without it,
// because the engine crashes reading a Blob body, so the body sent here is only ever a string or
// an ArrayBuffer, checked with functions captured before page script could replace them.
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PELSOR_IPC__')) return;

  // Captured before page script runs, so that replacing them later changes nothing here.
  const fetch_ = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const is_view = ArrayBuffer.isView;
  const apply = Reflect.apply;
  const buffer_length = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const TypeErrorCtor = TypeError;
  const mark = '__PELSOR_BRIDGE_MARK__';
  const PromiseCtor = Promise;
  const listeners = new Map();
  let next_listener = 1;

  function body_of(args) {
    if (args instanceof ArrayBuffer) return args;
    if (is_view(args)) return args.buffer.slice(args.byteOffset, args.byteOffset + args.byteLength);
    return stringify(args === undefined ? {} : args);
  }

  // Page script can make the steps above yield anything (a replaced slice or buffer getter):
  // whatever they gave, only a string or a real ArrayBuffer is sent.
  function is_sendable(body) {
    if (typeof body === 'string') return true;
    try {
      apply(buffer_length, body, []);
      return true;
    } catch (error) {
      return false;
    }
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
    let url;
    try {
      body = body_of(args);
      url = 'ipc://localhost/' + encode(String(command));
    } catch (error) {
      return PromiseCtor.reject(error);
    }
    // JSON.stringify gives undefined for a function or a symbol: sent as no body at all.
    if (body !== undefined && !is_sendable(body)) {
      return PromiseCtor.reject(new TypeErrorCtor('the arguments cannot be sent'));
    }
    // No prototype: the engine's reading of the options runs no getter page script put on
    // Object.prototype, which would see the mark.
    const headers = { __proto__: null };
    headers['X-Pelsor-Bridge'] = mark;
    const init = { __proto__: null, method: 'POST', headers: headers };
    if (body !== undefined) init.body = body;
    return fetch_(url, init).then(answer_of);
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
