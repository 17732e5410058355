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

  // Large answers to the main frame come aside, through the program's module in the web process,
  // which hands them to answer_arrived under the token the request named; the response itself then
  // carries only the delivered type. The module is told of a token only when its answer is ready,
  // but either may arrive first. Frames below the main one are never answered aside, so that an
  // answer cannot reach a frame other than the one that asked.
  const main_frame = window === window.top;
  const DELIVERED = 'application/x-pelsor-delivered';
  const random_values = crypto.getRandomValues.bind(crypto);
  const Uint32ArrayCtor = Uint32Array;
  const MapCtor = Map;
  const answers = new MapCtor();  // token → {arrived, value, wake}

  // The module's function that carries a large body beside its request (main frame only), taken
  // before page script runs and so out of its reach.
  const send_body = (function () {
    const found = Object.getOwnPropertyDescriptor(window, '__PELSOR_SEND_BODY__');
    if (found === undefined) return null;
    delete window.__PELSOR_SEND_BODY__;
    return main_frame && typeof found.value === 'function' ? found.value : null;
  })();
  const MIN_BODY_ASIDE = 65536;

  // Random 53-bit numbers, never 0, unused in `taken`: a page cannot guess another's.
  function random_id(taken) {
    const words = new Uint32ArrayCtor(2);
    for (;;) {
      random_values(words);
      const id = (words[0] & 0x1fffff) * 4294967296 + words[1];
      if (id !== 0 && !taken.has(id)) return id;
    }
  }

  // True when the answer was taken: the token is one this page is waiting for.
  function answer_arrived(token, value) {
    const waiting = answers.get(token);
    if (waiting === undefined || waiting.arrived) return false;
    waiting.arrived = true;
    waiting.value = value;
    if (waiting.wake !== null) waiting.wake();
    return true;
  }

  function delivered(token) {
    const waiting = answers.get(token);
    if (waiting === undefined) return PromiseCtor.reject(new TypeErrorCtor('the answer was lost'));
    if (waiting.arrived) return PromiseCtor.resolve(waiting.value);
    return new PromiseCtor(function (resolve) { waiting.wake = function () { resolve(waiting.value); }; });
  }

  async function answer_of(response, token) {
    const type = response.headers.get('Content-Type') || '';
    if (token !== undefined && type.startsWith(DELIVERED)) {
      const value = await delivered(token);
      return typeof value === 'string' ? parse(value) : value;
    }
    const value = type.startsWith('application/octet-stream')
      ? await response.arrayBuffer()
      : parse(await response.text());
    if (response.ok) return value;
    throw value;
  }

  const header_name = /^[A-Za-z0-9-]+$/;
  const test = RegExp.prototype.test;
  const own_keys = Object.keys;

  // options.headers: named arguments that travel beside a raw-bytes body, each as an
  // X-Pelsor-Arg- header with its value percent-encoded (header values hold Latin-1 only).
  function arg_headers(options, headers) {
    const given = options === undefined || options === null ? undefined : options.headers;
    if (given === undefined || given === null) return;
    const names = own_keys(given);
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      if (!apply(test, header_name, [name])) throw new TypeErrorCtor('invalid header name: ' + name);
      headers['X-Pelsor-Arg-' + name] = encode(String(given[name]));
    }
  }

  function invoke(command, args, options) {
    let body;
    let url;
    // No prototype: the engine's reading of the options runs no getter page script put on
    // Object.prototype, which would see the mark.
    const headers = { __proto__: null };
    try {
      body = body_of(args);
      url = 'ipc://localhost/' + encode(String(command));
      arg_headers(options, headers);
    } catch (error) {
      return PromiseCtor.reject(error);
    }
    // JSON.stringify gives undefined for a function or a symbol: sent as no body at all.
    if (body !== undefined && !is_sendable(body)) {
      return PromiseCtor.reject(new TypeErrorCtor('the arguments cannot be sent'));
    }
    headers['X-Pelsor-Bridge'] = mark;
    let token;
    if (main_frame) {
      token = random_id(answers);
      answers.set(token, { __proto__: null, arrived: false, value: undefined, wake: null });
      headers['X-Pelsor-Answer'] = String(token);
    }
    const init = { __proto__: null, method: 'POST', headers: headers };
    function send() {
      return fetch_(url, init).then(function (response) { return answer_of(response, token); }).then(
        function (value) { answers.delete(token); return value; },
        function (error) { answers.delete(token); throw error; });
    }
    if (body === undefined) return send();
    if (send_body === null || typeof body === 'string' || apply(buffer_length, body, []) < MIN_BODY_ASIDE) {
      init.body = body;
      return send();
    }
    // A large buffer goes ahead through the module; the request then only names it. Should the
    // program not take it, it travels in the request after all.
    const body_token = random_id(answers);
    return new PromiseCtor(function (resolve) {
      if (!apply(send_body, undefined, [body_token, body, resolve])) resolve(false);
    }).then(function (staged) {
      if (staged) {
        headers['X-Pelsor-Body'] = String(body_token);
      } else {
        init.body = body;
      }
      return send();
    });
  }

  // Channels: the native side announces each message with channel_message in the main frame,
  // small JSON inline, anything else to be fetched. Messages reach the handler in the order they
  // were sent, whichever arrives first. Ids are random so that a page never receives what was
  // meant for the page before it in the same webview.
  const channels = new MapCtor();
  const set_timeout = setTimeout;
  const FETCH = 'plugin:__CHANNEL__|fetch';
  const DROP = 'plugin:__CHANNEL__|drop';


  function report(error) {
    set_timeout(function () { throw error; }, 0);
  }

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = random_id(channels);
      channels.set(this.#id, { handler: null, next: 0, ready: new MapCtor() });
      this.onmessage = onmessage;
    }
    get id() { return this.#id; }
    get onmessage() {
      const state = channels.get(this.#id);
      return state ? state.handler : null;
    }
    set onmessage(handler) {
      const state = channels.get(this.#id);
      if (state) state.handler = typeof handler === 'function' ? handler : null;
    }
    // Gives the channel up: later messages are dropped on both sides.
    close() {
      if (channels.delete(this.#id)) invoke(DROP, { channel: this.#id }).catch(function () {});
    }
    toJSON() { return '__CHANNEL__:' + this.#id; }
  }

  // A message still being fetched holds back those after it.
  function deliver_ready(state) {
    for (;;) {
      const message = state.ready.get(state.next);
      if (message === undefined) return;
      state.ready.delete(state.next);
      state.next += 1;
      if (message === null || state.handler === null) continue;
      try {
        state.handler(message.value);
      } catch (error) {
        report(error);
      }
    }
  }

  const dropped = new Set();
  function channel_message(id, index, value) {
    const state = channels.get(id);
    if (state === undefined) {
      // Not this page's (any more): let the native side stop sending to it.
      if (!dropped.has(id)) {
        dropped.add(id);
        invoke(DROP, { channel: id }).catch(function () {});
      }
      return;
    }
    if (arguments.length >= 3) {
      state.ready.set(index, { value: value });
      deliver_ready(state);
      return;
    }
    invoke(FETCH, { channel: id, index: index }).then(
      function (fetched) { state.ready.set(index, { value: fetched }); deliver_ready(state); },
      function () { state.ready.set(index, null); deliver_ready(state); });
  }
  const listener_channels = new MapCtor();
  // Events: a listener is a channel on which the native side sends {event, id, payload}.
  function listen(event, handler, options) {
    if (typeof handler !== 'function') return PromiseCtor.reject(new TypeErrorCtor('handler must be a function'));
    const channel = new Channel(handler);
    const args = { event: String(event), handler: channel };
    if (options && options.target !== undefined) args.target = options.target;
    return invoke('plugin:event|listen', args).then(
      function (id) { listener_channels.set(id, channel); return id; },
      function (error) { channel.close(); throw error; });
  }

  function unlisten(event, id) {
    return invoke('plugin:event|unlisten', { event: String(event), eventId: id }).then(function () {
      const channel = listener_channels.get(id);
      listener_channels.delete(id);
      if (channel) channel.close();
    });
  }

  const ipc = Object.freeze({
    invoke: invoke, Channel: Channel, listen: listen, unlisten: unlisten, __channel: channel_message,
    __answer: answer_arrived,
  });
  Object.defineProperty(window, '__PELSOR_IPC__', {
    value: ipc, enumerable: false, writable: false, configurable: false,
  });
})();
