// The shell's page-side bridge, installed before the page's own script in every frame whose origin
// may use it (the program's module in the web process asks the program first). Commands travel as
// POST requests on the ipc scheme: the engine itself adds the calling frame's Origin header, which
// page script cannot forge, and the native side checks it before it reads the body. Each request
// bears this run's mark, which only this closure knows: the native side reads no body without it,
// because the engine crashes reading a Blob body, so the body sent here is only ever a string or
// an ArrayBuffer, checked with functions captured before page script could replace them.
// Page script may hook any prototype (an index setter on Array.prototype, a setter on
// Object.prototype, a replaced Map method or String): the mark is only ever written into an object
// made here without a prototype, held by nothing page script can reach, and everything this
// script uses after the page's script started is captured below or called through `apply`. Every
// object this script writes into later either has no prototype or already owns the property.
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
  const promise_reject = Promise.reject.bind(Promise);
  const StringCtor = String;
  const promise_then = Promise.prototype.then;
  const map_get = Map.prototype.get;
  const map_set = Map.prototype.set;
  const map_has = Map.prototype.has;
  const map_delete = Map.prototype.delete;
  const map_size = Object.getOwnPropertyDescriptor(Map.prototype, 'size').get;
  const set_has = Set.prototype.has;
  const set_add = Set.prototype.add;
  const starts_with = String.prototype.startsWith;
  function then(promise, on_value, on_error) { return apply(promise_then, promise, [on_value, on_error]); }
  function get(map, key) { return apply(map_get, map, [key]); }
  function put(map, key, value) { apply(map_set, map, [key, value]); }
  function has(map, key) { return apply(map_has, map, [key]); }
  function remove(map, key) { return apply(map_delete, map, [key]); }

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
  // but either may arrive first: the call settles with whichever comes first, since an answer that
  // came aside is a success and the whole answer. Frames below the main one are never answered
  // aside, so that an answer cannot reach a frame other than the one that asked.
  const main_frame = window === window.top;
  const DELIVERED = 'application/x-pelsor-delivered';
  const random_values = crypto.getRandomValues.bind(crypto);
  const Uint32ArrayCtor = Uint32Array;
  const MapCtor = Map;
  const answers = new MapCtor();  // token → {arrived, value, wake, settled}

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
      if (id !== 0 && !has(taken, id)) return id;
    }
  }

  // True when the answer was taken: the token is one this page is waiting for.
  function answer_arrived(token, value) {
    const waiting = get(answers, token);
    if (waiting === undefined || waiting.arrived) return false;
    waiting.arrived = true;
    waiting.value = value;
    if (waiting.wake !== null) waiting.wake(value);
    return true;
  }

  // The answer that comes aside under `token`, once it has (JSON text parsed, once).
  function delivered(token) {
    const waiting = get(answers, token);
    if (waiting === undefined) return promise_reject(new TypeErrorCtor('the answer was lost'));
    if (waiting.settled === null) {
      const arrival = new PromiseCtor(function (resolve) {
        if (waiting.arrived) resolve(waiting.value);
        else waiting.wake = resolve;
      });
      waiting.settled = then(arrival, function (value) { return typeof value === 'string' ? parse(value) : value; });
    }
    return waiting.settled;
  }

  async function answer_of(response, token) {
    const type = StringCtor(response.headers.get('Content-Type') || '');
    if (token !== undefined && apply(starts_with, type, [DELIVERED])) return delivered(token);
    const value = apply(starts_with, type, ['application/octet-stream'])
      ? await response.arrayBuffer()
      : parse(await response.text());
    if (response.ok) return value;
    throw value;
  }

  const header_name = /^[A-Za-z0-9-]+$/;
  const test = RegExp.prototype.test;
  const own_keys = Object.keys;

  // options.headers: named arguments that travel beside a raw-bytes body, each as an
  // X-Pelsor-Arg- header with its value percent-encoded (header values hold Latin-1 only). Null
  // when there are none. The object has no prototype: the engine's reading of the options runs no
  // getter page script put on Object.prototype, which would see the mark.
  function arg_headers(options) {
    const given = options === undefined || options === null ? undefined : options.headers;
    if (given === undefined || given === null) return null;
    const names = own_keys(given);
    if (names.length === 0) return null;
    const headers = { __proto__: null };
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      if (!apply(test, header_name, [name])) throw new TypeErrorCtor('invalid header name: ' + name);
      headers['X-Pelsor-Arg-' + name] = encode(StringCtor(given[name]));
    }
    return headers;
  }

  // A page calls the same few commands again and again: the last one's name, its URL and its name
  // as JSON text are kept rather than made again for each call.
  let last_command = null;
  let last_url = '';
  let last_json = '';
  function command_url(name) {
    if (name !== last_command) {
      last_url = 'ipc://localhost/' + encode(name);
      last_json = stringify(name);
      last_command = name;
    }
    return last_url;
  }

  // Calls sent but not yet on their way: a large body still being handed to the module. Calls
  // issued after one wait, so that the native side, which runs a webview's calls in the order their
  // requests arrive, runs them in the order they were issued (batches on their way hold them too:
  // see `batches` below).
  let holding = 0;
  // The argument headers of a call without any: send() only reads them.
  const no_headers = Object.freeze({ __proto__: null });

  // Sends one request with `body` (a string, an ArrayBuffer or undefined for none) and the
  // argument headers `args` (an object without a prototype). The headers sent are a fresh object
  // of this function's own, the only one that ever holds the mark.
  function send(url, args, body) {
    const headers = { __proto__: null };
    const names = own_keys(args);
    for (let i = 0; i < names.length; i++) headers[names[i]] = args[names[i]];
    headers['X-Pelsor-Bridge'] = mark;
    let token;
    if (main_frame) {
      token = random_id(answers);
      put(answers, token, { __proto__: null, arrived: false, value: undefined, wake: null, settled: null });
      headers['X-Pelsor-Answer'] = StringCtor(token);
    }
    const init = { __proto__: null, method: 'POST', headers: headers };
    function go() {
      const answered = then(then(fetch_(url, init), function (response) { return answer_of(response, token); }),
        function (value) { remove(answers, token); return value; },
        function (error) { remove(answers, token); throw error; });
      if (token === undefined) return answered;
      // An answer that comes aside settles the call as soon as the page has it, before the
      // response that says so (the token stays taken until then).
      const aside = delivered(token);
      return new PromiseCtor(function (resolve, reject) {
        then(answered, resolve, reject);
        then(aside, resolve, reject);
      });
    }
    if (body === undefined) return go();
    if (send_body === null || typeof body === 'string' || apply(buffer_length, body, []) < MIN_BODY_ASIDE) {
      init.body = body;
      return go();
    }
    // A large buffer goes ahead through the module; the request then only names it. Should the
    // program not take it, it travels in the request after all; should it refuse it (too many
    // bodies wait), the call fails with its reason. Calls issued later wait until this request is
    // on its way.
    const body_token = random_id(answers);
    holding += 1;
    const staging = new PromiseCtor(function (resolve) {
      if (!apply(send_body, undefined, [body_token, body, resolve])) resolve(false);
    });
    return then(staging, function (staged) {
      let sent;
      if (typeof staged === 'string') {
        remove(answers, token);
        sent = promise_reject(staged);
      } else {
        if (staged === true) {
          headers['X-Pelsor-Body'] = StringCtor(body_token);
        } else {
          init.body = body;
        }
        sent = go();
      }
      holding -= 1;
      flush();
      return sent;
    });
  }

  // Calls with JSON arguments that the top-level page issues in the same turn go as one request:
  // the engine's cost per request, not the command's, is what limits many small calls. Their
  // answers come back on one channel of the bridge's own (channels only reach the top-level
  // page). A call issued alone still goes as its own request, as does any call whose arguments
  // are bytes, carry headers, or are long. The native side may read a batch's body after a later
  // request's, so while a batch is on its way the calls after it wait: calls run in the order the
  // page issued them. Batches themselves do not wait for each other: up to MAX_BATCHES_IN_FLIGHT
  // are on their way at once, each numbered on the answer channel, and the native side runs them in
  // the order of their numbers whatever order they arrive in. Other requests still wait for all of
  // them.
  const queue_microtask = queueMicrotask.bind(window);
  const BATCH_URL = 'ipc://localhost/__batch__';
  // Most of a batch's cost is the request's own, whatever it carries: a batch holds up to 1024
  // calls, and stops growing once their arguments pass 256 KiB of text. A call whose arguments are
  // longer than 64 KiB goes alone. Sent as a string, a JSON text at most doubles (only its quotes
  // and backslashes are escaped again), so a batch stays well within the native side's 1 MiB.
  const MAX_BATCH_CALLS = 1024;
  const MAX_CALL_TEXT = 64 * 1024;
  const MAX_BATCH_TEXT = 256 * 1024;
  const MAX_BATCHES_IN_FLIGHT = 4;
  const BATCH_HEADER = 'X-Pelsor-Batch';
  let batches = 0;  // batches sent and not yet answered
  let batch_number = 0;  // the number of the last batch sent on the answer channel
  // Calls waiting to be sent, by number: an object without a prototype, so that storing one runs
  // no setter of page script's.
  let queued = { __proto__: null };
  let head = 0;  // queued[head] is the next to send
  let tail = 0;  // the number the next call gets
  let flush_scheduled = false;

  function invoke(command, args, options) {
    let body;
    let url;
    let headers;
    let name;
    try {
      body = body_of(args);
      name = StringCtor(command);
      url = command_url(name);
      headers = arg_headers(options);
    } catch (error) {
      return PromiseCtor.reject(error);
    }
    // JSON.stringify gives undefined for a function or a symbol: sent as no body at all.
    if (body !== undefined && !is_sendable(body)) {
      return PromiseCtor.reject(new TypeErrorCtor('the arguments cannot be sent'));
    }
    const text = body === undefined ? '' : body;
    const batchable = main_frame && typeof text === 'string' && text.length <= MAX_CALL_TEXT && headers === null;
    if (headers === null) headers = no_headers;
    if (!batchable && head === tail && holding === 0 && batches === 0) return send(url, headers, body);
    return new PromiseCtor(function (resolve, reject) {
      queued[tail] = {
        __proto__: null, batchable: batchable, command: name, url: url, headers: headers,
        body: batchable ? text : body, resolve: resolve, reject: reject,
      };
      tail += 1;
      if (!flush_scheduled) {
        flush_scheduled = true;
        queue_microtask(flush);
      }
    });
  }

  function flush() {
    flush_scheduled = false;
    while (head < tail && holding === 0) {
      const first = queued[head];
      // A request of its own would not keep its place behind the batches on their way.
      if (!first.batchable && batches > 0) break;
      if (batches >= MAX_BATCHES_IN_FLIGHT) break;
      if (!first.batchable) {
        delete queued[head];
        head += 1;
        then(send(first.url, first.headers, first.body), first.resolve, first.reject);
        continue;
      }
      let end = head;
      let size = 0;
      while (end < tail && queued[end].batchable && end - head < MAX_BATCH_CALLS && size < MAX_BATCH_TEXT) {
        size += queued[end].body.length;
        end += 1;
      }
      if (end - head === 1 && batches === 0) {
        delete queued[head];
        then(send(first.url, first.headers, first.body === '' ? undefined : first.body), first.resolve, first.reject);
      } else {
        send_batch(head, end);
      }
      head = end;
    }
    if (head === tail) {
      queued = { __proto__: null };
      head = 0;
      tail = 0;
    }
  }

  function batch_done() {
    batches -= 1;
    flush();
  }

  // Calls waiting for their answer on the answer channel, by id.
  let answer_channel = null;
  let next_call = 1;
  const waiting = new MapCtor();
  let bytes_header = null;  // the answer whose bytes are the next message
  const LOST_ANSWER = 'the answer was lost';

  function settle(id, ok, value) {
    const call = get(waiting, id);
    if (call === undefined) return;
    remove(waiting, id);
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

  // A call's arguments go in the batch in place when they are a short object or list: the native
  // side then parses them once, with the batch. No such text nests deeper than half its length,
  // which keeps the batch within the native side's depth limit. Other arguments go as their JSON
  // text, parsed on their own, so that whatever they hold fails only their own call.
  const MAX_ARGS_IN_PLACE = 1000;
  function batch_args(text) {
    if (text === '') return '{}';
    const first = text[0];
    if (text.length <= MAX_ARGS_IN_PLACE && (first === '{' || first === '[')) return text;
    return stringify(text);
  }

  function send_batch(start, end) {
    // Made here rather than as a Channel, whose accessors page script could replace.
    if (answer_channel === null) {
      answer_channel = random_id(channels);
      put(channels, answer_channel,
          { __proto__: null, handler: on_answer, lost: on_lost_answer, next: 0, ready: new MapCtor() });
    }
    const first_id = next_call;
    let body = '{"channel":' + answer_channel + ',"calls":[';
    for (let i = start; i < end; i++) {
      const call = queued[i];
      delete queued[i];
      const id = next_call;
      next_call += 1;
      const args = call.body;
      // The queued call itself waits for its answer: it holds resolve and reject.
      call.body = '';
      put(waiting, id, call);
      const command = call.command === last_command ? last_json : stringify(call.command);
      body += (i === start ? '[' : ',[') + id + ',' + command + ',' + batch_args(args) + ']';
    }
    body += ']}';
    const last_id = next_call;
    // The request's own answer only says whether the calls were taken; when they were not, none
    // of them ran, and each is rejected with what refused them.
    batches += 1;
    batch_number += 1;
    const place = { __proto__: null };
    place[BATCH_HEADER] = answer_channel + ':' + batch_number;
    then(send(BATCH_URL, place, body), batch_done, function (error) {
      for (let id = first_id; id < last_id; id++) settle(id, false, error);
      batch_done();
    });
  }

  // Channels: the native side announces the messages in the main frame, many at once through
  // channel_messages, small JSON inline, anything else to be fetched. Messages reach the handler
  // in the order they were sent, whichever arrives first. Ids are random so that a page never
  // receives what was meant for the page before it in the same webview.
  const channels = new MapCtor();
  const set_timeout = setTimeout;
  const FETCH = 'plugin:__CHANNEL__|fetch';
  // The channels' own commands never wait in a batch: a large answer fetched through a batch
  // would come back on a channel as a large answer to be fetched again.
  function invoke_alone(command, args) {
    return send('ipc://localhost/' + encode(command), { __proto__: null }, stringify(args));
  }
  function ignore() {}
  const DROP = 'plugin:__CHANNEL__|drop';


  function report(error) {
    set_timeout(function () { throw error; }, 0);
  }

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = random_id(channels);
      put(channels, this.#id, { __proto__: null, handler: null, lost: null, next: 0, ready: new MapCtor() });
      this.onmessage = onmessage;
    }
    get id() { return this.#id; }
    get onmessage() {
      const state = get(channels, this.#id);
      return state ? state.handler : null;
    }
    set onmessage(handler) {
      const state = get(channels, this.#id);
      if (state) state.handler = typeof handler === 'function' ? handler : null;
    }
    // Gives the channel up: later messages are dropped on both sides.
    close() {
      if (remove(channels, this.#id)) then(invoke_alone(DROP, { channel: this.#id }), undefined, ignore);
    }
    toJSON() { return '__CHANNEL__:' + this.#id; }
  }

  // A message still being fetched holds back those after it.
  function deliver_ready(state) {
    for (;;) {
      const message = get(state.ready, state.next);
      if (message === undefined) return;
      remove(state.ready, state.next);
      if (message === null) {
        state.next += 1;
        if (state.lost) state.lost();
        continue;
      }
      deliver_next(state, message.value);
    }
  }

  // Hands the channel's next message to its handler.
  function deliver_next(state, value) {
    state.next += 1;
    if (state.handler === null) return;
    try {
      state.handler(value);
    } catch (error) {
      report(error);
    }
  }

  const dropped = new Set();
  function channel_message(id, index, value) {
    const state = get(channels, id);
    if (state === undefined) {
      // Not this page's (any more): let the native side stop sending to it.
      if (!apply(set_has, dropped, [id])) {
        apply(set_add, dropped, [id]);
        then(invoke_alone(DROP, { channel: id }), undefined, ignore);
      }
      return;
    }
    if (arguments.length >= 3) {
      // The next message, with none waiting behind it: delivered as it is.
      if (index === state.next && apply(map_size, state.ready, []) === 0) return deliver_next(state, value);
      put(state.ready, index, { __proto__: null, value: value });
      deliver_ready(state);
      return;
    }
    then(invoke_alone(FETCH, { channel: id, index: index }),
      function (fetched) { put(state.ready, index, { __proto__: null, value: fetched }); deliver_ready(state); },
      function () { put(state.ready, index, null); deliver_ready(state); });
  }
  // The announcements sent since the last ones, as one list of [channel, index, value] or
  // [channel, index] (to be fetched).
  function channel_messages(list) {
    for (let i = 0; i < list.length; i++) {
      const entry = list[i];
      if (entry.length >= 3) channel_message(entry[0], entry[1], entry[2]);
      else channel_message(entry[0], entry[1]);
    }
  }
  const listener_channels = new MapCtor();
  // Events: a listener is a channel on which the native side sends {event, id, payload}.
  function listen(event, handler, options) {
    if (typeof handler !== 'function') return PromiseCtor.reject(new TypeErrorCtor('handler must be a function'));
    const channel = new Channel(handler);
    const target = options ? options.target : undefined;
    const args = target !== undefined
      ? { event: StringCtor(event), handler: channel, target: target }
      : { event: StringCtor(event), handler: channel };
    return then(invoke('plugin:event|listen', args),
      function (id) { put(listener_channels, id, channel); return id; },
      function (error) { channel.close(); throw error; });
  }

  function unlisten(event, id) {
    return then(invoke('plugin:event|unlisten', { event: StringCtor(event), eventId: id }), function () {
      const channel = get(listener_channels, id);
      remove(listener_channels, id);
      if (channel) channel.close();
    });
  }

  const ipc = Object.freeze({
    invoke: invoke, Channel: Channel, listen: listen, unlisten: unlisten, __channel: channel_message,
    __channels: channel_messages,
    __answer: answer_arrived,
  });
  Object.defineProperty(window, '__PELSOR_IPC__', {
    value: ipc, enumerable: false, writable: false, configurable: false,
  });
})();
