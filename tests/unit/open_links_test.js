// The opener's link script, run without a browser: a stand-in window records its click listener
// and the commands it sends, and each case dispatches one click.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const script = fs.readFileSync(process.argv[2], 'utf8');
const page_origin = 'http://localhost:15123';

function load(with_ipc = true) {
  const page = { listeners: [], sent: [], errors: [], answer: Promise.resolve(null) };
  const window = {
    location: { origin: page_origin, href: page_origin + '/' },
    addEventListener(type, listener) { page.listeners.push({ type, listener }); },
  };
  if (with_ipc) {
    window.__PELSOR_IPC__ = {
      invoke(command, args) { page.sent.push({ command, args }); return page.answer; },
    };
  }
  const console = { error(...parts) { page.errors.push(parts.join(' ')); } };
  vm.runInNewContext(script, { window, URL, console });
  return page;
}

// Objects made inside the script's context have that context's prototypes.
function plain(value) { return JSON.parse(JSON.stringify(value)); }

function link(href, target = '') { return { nodeName: 'A', href, target }; }

function click(page, path, options = {}) {
  const event = {
    type: 'click', button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false,
    defaultPrevented: false, ...options,
    composedPath() { return path; },
    preventDefault() { this.defaultPrevented = true; },
  };
  for (const { type, listener } of page.listeners) if (type === 'click') listener(event);
  return event;
}

const outside = 'https://help.example.com/articles/1';
const inner = { nodeName: 'SPAN' };
const body = { nodeName: 'BODY' };

const cases = [
  // [name, path, click options, opened]
  ['blank target to another origin', [link(outside, '_blank'), body], {}, true],
  ['click on an element inside the link', [inner, link(outside, '_blank'), body], {}, true],
  ['same target with Ctrl', [link(outside)], { ctrlKey: true }, true],
  ['same target with Shift', [link(outside)], { shiftKey: true }, true],
  ['same target, no key', [link(outside)], {}, false],
  ['Meta held', [link(outside, '_blank')], { metaKey: true }, false],
  ['Alt held', [link(outside, '_blank')], { altKey: true }, false],
  ['middle button', [link(outside, '_blank')], { button: 1 }, false],
  ['already handled by the page', [link(outside, '_blank')], { defaultPrevented: true }, false],
  ['same origin', [link(page_origin + '/reader', '_blank')], {}, false],
  ['plain http', [link('http://example.com/', '_blank')], {}, true],
  ['mail', [link('mailto:someone@example.com', '_blank')], {}, true],
  ['phone', [link('tel:+491234', '_blank')], {}, true],
  ['script address', [link('javascript:alert(1)', '_blank')], {}, false],
  ['file', [link('file:///etc/passwd', '_blank')], {}, false],
  ['ftp', [link('ftp://example.com/f', '_blank')], {}, false],
  ['data', [link('data:text/html,hi', '_blank')], {}, false],
  ['no address', [link('', '_blank')], {}, false],
  ['address that is no URL', [link('http://[', '_blank')], {}, false],
  ['no link on the path', [inner, body], {}, false],
  ['lower-case node name (SVG link)', [{ nodeName: 'a', href: outside, target: '_blank' }], {}, false],
  ['other target name', [link(outside, 'help')], {}, false],
];

for (const [name, path, options, opened] of cases) {
  const page = load();
  const event = click(page, path, options);
  const expected_prevented = opened || options.defaultPrevented === true;
  assert.equal(event.defaultPrevented, expected_prevented, name + ': defaultPrevented');
  if (opened) {
    const href = path.find((node) => node.nodeName === 'A').href;
    assert.deepEqual(plain(page.sent), [{ command: 'plugin:opener|open_url', args: { url: href } }], name);
  } else {
    assert.deepEqual(plain(page.sent), [], name);
  }
}

// Without the bridge the click stays the page's.
{
  const page = load(false);
  const event = click(page, [link(outside, '_blank')]);
  assert.equal(event.defaultPrevented, false, 'no bridge');
}

// A failed open is reported on the console, never as an unhandled rejection.
(async () => {
  const page = load();
  page.answer = Promise.reject('no program for https');
  process.on('unhandledRejection', () => assert.fail('unhandled rejection'));
  click(page, [link(outside, '_blank')]);
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.equal(page.errors.length, 1);
  assert.match(page.errors[0], /no program for https/);
  console.log(`open-links script: ${cases.length + 2} cases passed`);
})();
