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

  // Sends one request with `body` (a string, an ArrayBuffer or undefined for none).
  function send(url, headers, body) {
    headers['X-Pelsor-Bridge'] = mark;
    let token;
    if (main_frame) {
      token = random_id(answers);
      answers.set(token, { __proto__: null, arrived: false, value: undefined, wake: null });
      headers['X-Pelsor-Answer'] = String(token);
    }
    const init = { __proto__: null, method: 'POST', headers: headers };
    function go() {
      return fetch_(url, init).then(function (response) { return answer_of(response, token); }).then(
        function (value) { answers.delete(token); return value; },
        function (error) { answers.delete(token); throw error; });
    }
    if (body === undefined) return go();
    if (send_body === null || typeof body === 'string' || apply(buffer_length, body, []) < MIN_BODY_ASIDE) {
      init.body = body;
      return go();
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
      return go();
    });
  }

  // Calls with JSON arguments that the top-level page issues in the same turn go as one request:
  // the engine's cost per request, not the command's, is what limits many small calls. Their
  // answers come back on one channel of the bridge's own (channels only reach the top-level
  // page). A call issued alone still goes as its own request, as does any call whose arguments
  // are bytes, carry headers, or are long. The native side may read a batch's body after a later
  // request's, so while a batch is on its way the calls after it wait: calls run in the order the
  // page issued them.
  const queue_microtask = queueMicrotask.bind(window);
  const BATCH_URL = 'ipc://localhost/__batch__';
  const MAX_BATCH_CALLS = 256;
  const MAX_BATCH_TEXT = 64 * 1024;  // a longer text goes alone; a batch stops growing past it
  let queued = [];
  let head = 0;  // queued[head] is the next to send
  let flush_scheduled = false;
  let batch_in_flight = false;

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
    const text = body === undefined ? '' : body;
    const batchable = main_frame && typeof text === 'string' && text.length <= MAX_BATCH_TEXT &&
        own_keys(headers).length === 0;
    if (!batchable && head === queued.length && !batch_in_flight) return send(url, headers, body);
    return new PromiseCtor(function (resolve, reject) {
      queued[queued.length] = {
        batchable: batchable, command: String(command), url: url, headers: headers,
        body: batchable ? text : body, resolve: resolve, reject: reject,
      };
      if (!flush_scheduled) {
        flush_scheduled = true;
        queue_microtask(flush);
      }
    });
  }

  function flush() {
    flush_scheduled = false;
    while (head < queued.length && !batch_in_flight) {
      const first = queued[head];
      if (!first.batchable) {
        head += 1;
        send(first.url, first.headers, first.body).then(first.resolve, first.reject);
        continue;
      }
      let end = head;
      let size = 0;
      while (end < queued.length && queued[end].batchable && end - head < MAX_BATCH_CALLS && size < MAX_BATCH_TEXT) {
        size += queued[end].body.length;
        end += 1;
      }
      if (end - head === 1) {
        send(first.url, first.headers, first.body === '' ? undefined : first.body).then(first.resolve, first.reject);
      } else {
        send_batch(queued, head, end);
      }
      head = end;
    }
    if (head === queued.length) {
      queued = [];
      head = 0;
    }
  }

  function batch_done() {
    batch_in_flight = false;
    flush();
  }

  // Calls waiting for their answer on the answer channel, by id.
  let answer_channel = null;
  let next_call = 1;
  const waiting = new MapCtor();
  let bytes_header = null;  // the answer whose bytes are the next message
  const LOST_ANSWER = 'the answer was lost';

  function settle(id, ok, value) {
    const call = waiting.get(id);
    if (call === undefined) return;
    waiting.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }

  function on_answer(message) {
    if (bytes_header !== null) {
      const header = bytes_header;
      bytes_header = null;
      settle(header.id, header.ok, message);
      return;
    }
    if (message === null || typeof message !== 'object') return;
    if (message.bytes === true) {
      bytes_header = message;
      return;
    }
    settle(message.id, message.ok === true, message.ok === true ? message.value : message.error);
  }

  // A message that could not be fetched: when it was the bytes an answer announced, that call
  // fails, so that the next message is not taken for its bytes.
  function on_lost_answer() {
    if (bytes_header === null) return;
    const header = bytes_header;
    bytes_header = null;
    settle(header.id, false, LOST_ANSWER);
  }

  function send_batch(calls, start, end) {
    // Made here rather than as a Channel, whose accessors page script could replace.
    if (answer_channel === null) {
      answer_channel = random_id(channels);
      channels.set(answer_channel, { handler: on_answer, lost: on_lost_answer, next: 0, ready: new MapCtor() });
    }
    const ids = [];
    let body = '{"channel":' + answer_channel + ',"calls":[';
    for (let i = start; i < end; i++) {
      const call = calls[i];
      const id = next_call;
      next_call += 1;
      waiting.set(id, call);
      ids[ids.length] = id;
      body += (i === start ? '[' : ',[') + id + ',' + stringify(call.command) + ',' + stringify(call.body) + ']';
    }
    body += ']}';
    // The request's own answer only says whether the calls were taken; when they were not, none
    // of them ran, and each is rejected with what refused them.
    batch_in_flight = true;
    send(BATCH_URL, { __proto__: null }, body).then(batch_done, function (error) {
      for (let i = 0; i < ids.length; i++) settle(ids[i], false, error);
      batch_done();
    });
  }

  // Channels: the native side announces each message with channel_message in the main frame,
  // small JSON inline, anything else to be fetched. Messages reach the handler in the order they
  // were sent, whichever arrives first. Ids are random so that a page never receives what was
  // meant for the page before it in the same webview.
  const channels = new MapCtor();
  const set_timeout = setTimeout;
  const FETCH = 'plugin:__CHANNEL__|fetch';
  // The channels' own commands never wait in a batch: a large answer fetched through a batch
  // would come back on a channel as a large answer to be fetched again.
  function invoke_alone(command, args) {
    return send('ipc://localhost/' + encode(command), { __proto__: null }, stringify(args));
  }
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
      if (channels.delete(this.#id)) invoke_alone(DROP, { channel: this.#id }).catch(function () {});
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
      if (message === null) {
        if (state.lost) state.lost();
        continue;
      }
      if (state.handler === null) continue;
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
        invoke_alone(DROP, { channel: id }).catch(function () {});
      }
      return;
    }
    if (arguments.length >= 3) {
      state.ready.set(index, { value: value });
      deliver_ready(state);
      return;
    }
    invoke_alone(FETCH, { channel: id, index: index }).then(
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
