'use strict';
// Loads the real index.html and the client's modules into jsdom with a fake Socket.IO connection,
// so the client's rules can be driven event by event without a server or a browser.
const fs = require('node:fs');
const path = require('node:path');
const esbuild = require('esbuild');
const { JSDOM, VirtualConsole } = require('jsdom');
const { IDBFactory, IDBKeyRange } = require('fake-indexeddb');
const { srcDir } = require('../support/paths');

const PAGE = fs.readFileSync(path.join(srcDir, 'index.html'), 'utf8');

// jsdom runs no module scripts, so the modules are bundled into one classic script that runs in
// the page's own realm (its globals, timers and clock), as the browser would run them. Besides
// the page's entry it hands the test the module namespaces, under a name of the harness alone.
const MODULES = ['chat', 'contacts', 'flow', 'ice-config', 'identity-key', 'mesh', 'notices', 'peer-identity', 'peer-watch', 'room', 'signalling', 'store', 'transfer', 'transfer-texts', 'view'];
const camel = (name) => name.replace(/-(.)/g, (_, c) => c.toUpperCase());
const SCRIPT = esbuild.buildSync({
  stdin: {
    contents: [
      ...MODULES.map((name) => `import * as ${camel(name)} from './${name}.js';`),
      "import './main.js';",
      `window.__harnessModules = { ${MODULES.map(camel).join(', ')} };`,
    ].join('\n'),
    resolveDir: path.join(srcDir, 'js'),
    sourcefile: 'harness-entry.js',
  },
  bundle: true,
  format: 'iife',
  write: false,
}).outputFiles[0].text
  .replaceAll('__MORAVEL_SERVER_URL__', 'http://127.0.0.1:3999')
  .replaceAll('__MORAVEL_STUN_URL__', 'stun:127.0.0.1:3478');

// The page state a test reads by name, each as a plain copy.
const STATE_READERS = {
  myUserId: (m) => m.store.userId(),
  friends: (m) => m.store.contacts(),
  currentRoomId: (m) => m.room.roomCode(),
};

// Values made inside the page belong to another realm; copy them so deepEqual compares contents.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

/**
 * A stand-in for the Socket.IO client: records emits and their answer callbacks, lets a test
 * raise incoming events and answer requests. "connect" and "disconnect" move `connected`.
 */
function makeFakeSocket() {
  const handlers = new Map();
  let connections = 0;
  const fake = {
    url: null,
    options: null,
    connected: false,
    id: undefined,
    sendBuffer: [],
    emitted: [],
    // [name, callback] of every emit that asked for an answer, oldest first.
    requests: [],
    on(name, handler) {
      handlers.set(name, handler);
      return fake;
    },
    emit(name, ...args) {
      if (typeof args[args.length - 1] === 'function') fake.requests.push([name, args.pop()]);
      fake.emitted.push([name, ...args]);
      return fake;
    },
    handlers,
    /** Delivers an event from the service the way the real client would. */
    fire(name, data) {
      if (name === 'connect') {
        connections += 1;
        fake.connected = true;
        fake.id = `own-sid-${connections}`;
      } else if (name === 'disconnect') {
        fake.connected = false;
        fake.id = undefined;
      }
      const handler = handlers.get(name);
      if (!handler) throw new Error(`no handler for "${name}"`);
      return handler(data);
    },
    /** Answers the oldest unanswered request of that event name; false when there is none. */
    answer(name, reply) {
      const index = fake.requests.findIndex((r) => r[0] === name);
      if (index < 0) return false;
      const [, callback] = fake.requests.splice(index, 1)[0];
      callback(reply);
      return true;
    },
    /** Connects and answers the registration, as a current service does: the page is online. */
    online() {
      fake.fire('connect');
      fake.answer('register-user', { ok: true });
    },
    /** Emits of one event name, arguments only. */
    sent(name) {
      return fake.emitted.filter((e) => e[0] === name).map((e) => plain(e.slice(1)));
    },
  };
  return fake;
}

/**
 * Starts the client in a fresh page.
 * storage: entries put into local storage first; random: Math.random's stand-in;
 * brokenStorage: every access to local storage throws, as a blocked or disabled store does;
 * webCrypto: the page gets WebCrypto (and so an identity key); indexedDB: the profile's
 * IndexedDB from an earlier start, to start the same profile again.
 */
async function startClient({ storage = {}, random, brokenStorage = false, webCrypto = false, indexedDB = null } = {}) {
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('jsdomError', (e) => errors.push(e));
  const dom = new JSDOM(PAGE, { url: 'http://127.0.0.1/', runScripts: 'dangerously', virtualConsole, pretendToBeVisual: true });
  const { window } = dom;
  for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
  if (brokenStorage) {
    Object.defineProperty(window, 'localStorage', {
      get() { throw new window.DOMException('storage is disabled', 'SecurityError'); },
    });
  }
  if (random) window.Math.random = random;
  // jsdom has no IndexedDB, where received files are stored: each client gets an empty one.
  window.indexedDB = indexedDB || new IDBFactory();
  // jsdom has no WebCrypto; the identity key's tests lend it node's.
  if (webCrypto) {
    Object.defineProperty(window.crypto, 'subtle', { value: require('node:crypto').webcrypto.subtle });
    window.TextEncoder = TextEncoder;
  }
  window.IDBKeyRange = IDBKeyRange;
  const socket = makeFakeSocket();
  window.io = (url, options) => {
    socket.url = url;
    socket.options = options;
    return socket;
  };
  const script = window.document.createElement('script');
  script.textContent = SCRIPT;
  window.document.body.appendChild(script);
  const doc = window.document;
  // The client starts once the document is parsed; this listener runs after the client's own.
  if (doc.readyState === 'loading') {
    await new Promise((resolve) => doc.addEventListener('DOMContentLoaded', resolve));
  }
  if (errors.length) throw errors[0];

  const $ = (id) => doc.getElementById(id);
  const modules = window.__harnessModules;
  return {
    window,
    doc,
    socket,
    errors,
    $,
    /** The client's module namespaces, as the page runs them. */
    modules,
    /** The live map of peer records, as the page exposes it to tools. */
    peers: window.moravelPage.peers,
    /** Reads one of STATE_READERS' values (as a plain copy). */
    state: (name) => plain(STATE_READERS[name](modules)),
    status: () => $('status-message').textContent,
    click: (idOrElement) => {
      const element = typeof idOrElement === 'string' ? $(idOrElement) : idOrElement;
      element.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    },
    type: (id, text) => { $(id).value = text; },
    stored: (key) => window.localStorage.getItem(key),
    /** Identifiers shown in a contact list, in order; the empty-list text as itself. */
    listTexts: (id) => [...$(id).children].map((row) =>
      (row.classList.contains('friend-item') ? row.firstElementChild.textContent : row.textContent)),
    /** Lets promise continuations run (answers to requests are handled in them). */
    settle: async () => { for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r)); },
    // Continuations the test set going (answers, refusals) finish first, on a live page.
    close: () => setImmediate(() => window.close()),
  };
}

module.exports = { startClient };
