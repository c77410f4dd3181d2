'use strict';
// Stand-ins for the page's WebRTC objects and clock, so the mesh, chat and file rules can be driven
// step by step: negotiation steps can be held, channels opened and closed, messages injected, and
// timers advanced without waiting.
const { startClient } = require('./client-harness');

// As peer-identity.js waits for a peer's hello.
const HELLO_WAIT_MS = 5000;

// Values made inside the page belong to another realm; copy them so deepEqual compares contents.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

/** Resolves once `condition()` holds; fails after two seconds of real time. */
async function waitFor(condition, what = 'condition') {
  const until = Date.now() + 2000;
  while (!condition()) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

/** Lets the event loop run FileReader reads and promise continuations. */
async function settle(turns = 10) {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

function makeChannel(label, options = {}) {
  const channel = {
    label,
    ordered: options.ordered,
    options,
    readyState: 'connecting',
    bufferedAmount: 0,
    bufferedAmountLowThreshold: 0,
    // When set, sent bytes stay queued until drain() takes them, as on a slow link.
    queues: false,
    binaryType: 'blob',
    sent: [],
    lowListeners: [],
    onmessage: null,
    onclose: null,
    send(data) {
      if (channel.readyState !== 'open') throw new Error('channel not open');
      channel.sent.push(data);
      if (channel.queues) channel.bufferedAmount += typeof data === 'string' ? data.length : data.byteLength;
    },
    addEventListener(type, listener) {
      if (type === 'bufferedamountlow') channel.lowListeners.push(listener);
    },
    /** The link takes everything queued; "bufferedamountlow" fires as a browser fires it. */
    drain() {
      const before = channel.bufferedAmount;
      channel.bufferedAmount = 0;
      if (before > channel.bufferedAmountLowThreshold) for (const listener of channel.lowListeners) listener({});
    },
    open() { channel.readyState = 'open'; },
    close() {
      if (channel.readyState === 'closed') return;
      channel.readyState = 'closed';
      if (channel.onclose) channel.onclose({});
    },
    /** A message from the remote side. */
    receive(data) { if (channel.onmessage) channel.onmessage({ data }); },
    /** Sent text messages parsed as JSON. */
    messages: () => channel.sent.filter((m) => typeof m === 'string').map((m) => JSON.parse(m)),
    chunks: () => channel.sent.filter((m) => typeof m !== 'string'),
  };
  return channel;
}

function makeCandidate(text) {
  const json = { candidate: text, sdpMid: '0', sdpMLineIndex: 0, usernameFragment: 'u' };
  return { ...json, toJSON: () => json };
}

/** Fake RTCPeerConnection; `held` names negotiation steps that wait until released. */
function installWebRtc(window) {
  const created = [];
  const held = new Set();
  function RTCPeerConnection(config) {
    const waiting = new Map();
    const step = (name, result, effect) => {
      if (pc.closed) return Promise.reject(new Error('closed'));
      if (!held.has(name)) {
        effect();
        return Promise.resolve(result);
      }
      return new Promise((resolve) => {
        waiting.set(name, () => { effect(); resolve(result); });
      });
    };
    const pc = {
      config,
      closed: false,
      connectionState: 'new',
      signalingState: 'stable',
      onconnectionstatechange: null,
      offerOptions: [],
      // What getStats reports: plain stats entries.
      stats: [],
      sctp: null,
      localDescription: null,
      remoteDescription: null,
      channels: [],
      addedCandidates: [],
      onicecandidate: null,
      ondatachannel: null,
      createDataChannel(label, options) {
        const channel = makeChannel(label, options);
        pc.channels.push(channel);
        return channel;
      },
      createOffer: (options) => {
        pc.offerOptions.push(options || null);
        return step('createOffer', { type: 'offer', sdp: 'sdp-offer' }, () => {});
      },
      getStats: async () => new Map(pc.stats.map((entry) => [entry.id, entry])),
      getConfiguration: () => pc.config,
      setConfiguration(next) { pc.config = next; },
      /** The connection's state changes, as the WebRTC stack reports it. */
      moveTo(state) {
        pc.connectionState = state;
        if (pc.onconnectionstatechange) pc.onconnectionstatechange();
      },
      createAnswer: () => step('createAnswer', { type: 'answer', sdp: 'sdp-answer' }, () => {}),
      setLocalDescription: (d) => step('setLocalDescription', undefined, () => { pc.localDescription = d; pc.signalled(); }),
      setRemoteDescription: (d) => step('setRemoteDescription', undefined, () => { pc.remoteDescription = d; pc.signalled(); }),
      signalListeners: new Set(),
      addEventListener(type, listener) { if (type === 'signalingstatechange') pc.signalListeners.add(listener); },
      removeEventListener(type, listener) { pc.signalListeners.delete(listener); },
      /** A description is in place: "signalingstatechange" fires, as in a browser. */
      signalled() { for (const listener of [...pc.signalListeners]) listener({}); },
      // Like a connection with no negotiation pending: a candidate before the remote description fails.
      addIceCandidate(candidate) {
        if (!pc.remoteDescription) return Promise.reject(new Error('no remote description'));
        pc.addedCandidates.push(candidate);
        return Promise.resolve();
      },
      close() {
        pc.closed = true;
        for (const channel of pc.channels) channel.close();
      },
      release(name) { const run = waiting.get(name); waiting.delete(name); run(); },
      /** The remote side opened a channel (answerer role). */
      remoteChannel(label) {
        const channel = makeChannel(label);
        pc.channels.push(channel);
        pc.ondatachannel({ channel });
        return channel;
      },
      gather(candidate) { pc.onicecandidate({ candidate }); },
    };
    created.push(pc);
    return pc;
  }
  window.RTCPeerConnection = RTCPeerConnection;
  return { created, held };
}

/** Replaces the page's millisecond clock and timers. */
function installClock(window, start = 1_700_000_000_000) {
  let now = start;
  let nextId = 1;
  let timers = [];
  window.Date.now = () => now;
  window.setTimeout = (fn, ms = 0) => {
    const id = nextId;
    nextId += 1;
    timers.push({ id, at: now + ms, fn });
    return id;
  };
  window.clearTimeout = (id) => { timers = timers.filter((t) => t.id !== id); };
  return {
    now: () => now,
    pending: () => timers.length,
    /** Moves time forward, running each timer when its moment comes and letting reads finish. */
    async advance(ms) {
      const target = now + ms;
      await settle();
      for (;;) {
        timers.sort((a, b) => a.at - b.at || a.id - b.id);
        const next = timers[0];
        if (!next || next.at > target) break;
        timers.shift();
        now = next.at;
        next.fn();
        await settle();
      }
      now = target;
    },
  };
}

/**
 * A started client with fake WebRTC and clock. `peer(id, role)` makes a peer record the way the
 * signalling events do and returns its fake connection and open channels.
 */
async function startMeshClient(options = {}) {
  const c = await startClient({ random: () => 0.123456789, ...options });
  const rtc = installWebRtc(c.window);
  const clock = installClock(c.window);
  if (options.webCrypto) {
    // The registration is signed first, which takes real time.
    c.socket.fire('connect');
    await waitFor(() => c.socket.requests.length > 0);
    c.socket.answer('register-user', { ok: true });
  } else {
    c.socket.online();
  }
  // Each redraw of the contact lists empties the (never empty) list first: one removal record.
  const listChanges = [];
  const observer = new c.window.MutationObserver((records) => listChanges.push(...records));
  observer.observe(c.$('friends-list'), { childList: true });
  const redraws = {
    get count() {
      listChanges.push(...observer.takeRecords());
      return listChanges.filter((r) => r.removedNodes.length > 0).length;
    },
  };
  const blobUrls = [];
  c.window.URL.createObjectURL = (blob) => { blobUrls.push(blob); return `blob:fake/${blobUrls.length}`; };
  const downloads = [];
  c.window.HTMLAnchorElement.prototype.click = function click() {
    downloads.push({ href: this.href, name: this.download });
  };

  async function peer(id, { open = true, maxMessageSize } = {}) {
    c.socket.fire('peer-joined', { peerId: id });
    await settle();
    const pc = rtc.created[rtc.created.length - 1];
    if (maxMessageSize !== undefined) pc.sctp = { maxMessageSize };
    const [control, data] = pc.channels;
    if (open) { control.open(); data.open(); }
    return { pc, control, data };
  }

  const history = () => [...c.$('chat-history').children];
  // The user accepts the newest offer once it is shown, as a click on its Accept would.
  async function acceptOffer() {
    const button = () => [...c.$('chat-history').querySelectorAll('.offer[data-state="offered"] .accept-file')].at(-1);
    await settle();
    await waitFor(() => button(), 'an offer');
    button().click();
    await settle();
  }
  // The peer's control channel opens as a browser tells it, and its hello wait ends without a
  // hello, as for a page of the previous release: our files go to it unasked.
  async function helloWaitOver({ control }) {
    if (control.onopen) control.onopen({});
    await settle();
    await clock.advance(HELLO_WAIT_MS);
  }
  const readBlob = (blob) => new Promise((resolve, reject) => {
    const reader = new c.window.FileReader();
    reader.onload = () => resolve(Buffer.from(new Uint8Array(reader.result)));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
  return { ...c, rtc, clock, redraws, blobUrls, downloads, peer, history, readBlob, settle, acceptOffer, helloWaitOver };
}

/** Bytes 0..n-1 modulo 251, so misplaced chunks change the content. */
function pattern(n, seed = 0) {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i += 1) bytes[i] = (i + seed) % 251;
  return bytes;
}

module.exports = { startMeshClient, makeCandidate, settle, pattern, plain, installClock, waitFor };
