'use strict';
// A man in the middle of one peer connection, for tests only. Through a signalling proxy it
// takes the offer, answer and candidates that two pages send each other, and answers each page
// itself from a browser page of its own: one RTCPeerConnection to the offerer posing as the
// answerer, one to the answerer posing as the offerer, each with its own certificate. Every
// data-channel message is forwarded unchanged to the same channel of the other leg, so both
// DTLS handshakes succeed and each page's hello reaches the other as it was sent. An attacker
// that speaks as an identifier of its own drops the pages' hellos and sends each page a hello
// of its own instead, signed with its own key over the fingerprints of that leg: a valid proof,
// of the attacker's identifier.

const ATTACKER_PAGE = 'http://127.0.0.1/attacker';

// Runs in the attacker's page: its two legs and the forwarding between them.
async function installAttacker(speaksAs) {
  const legs = {};
  const otherLeg = { offerer: 'answerer', answerer: 'offerer' };
  // Messages waiting for a leg's channel to open, by leg and channel label.
  const outbox = { offerer: { control: [], data: [] }, answerer: { control: [], data: [] } };
  // The type of every control message forwarded to each leg.
  const forwarded = { offerer: [], answerer: [] };

  function noteControl(to, label, data) {
    if (label !== 'control' || typeof data !== 'string') return;
    try {
      forwarded[to].push(JSON.parse(data).type);
    } catch {
      forwarded[to].push(null);
    }
  }

  function deliver(to, label, data) {
    const channel = legs[to] && legs[to].channels[label];
    if (channel && channel.readyState === 'open') channel.send(data);
    else outbox[to][label].push(data);
  }

  const signing = { name: 'ECDSA', hash: 'SHA-256' };
  const keys = speaksAs && await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign']);
  const base64 = (buffer) => btoa(String.fromCharCode(...new Uint8Array(buffer)));
  const fingerprintOf = (description) => {
    const [, hash, digest] = /^a=fingerprint:(\S+) ([0-9A-Fa-f:]+)\s*$/m.exec(description.sdp);
    return `${hash.toLowerCase()} ${digest.toUpperCase()}`;
  };

  // A channel can open a moment before the description that completed its leg's negotiation
  // can be read, as in the pages.
  async function bothDescriptions(pc) {
    while (!pc.localDescription || !pc.remoteDescription) {
      await new Promise((resolve) => pc.addEventListener('signalingstatechange', resolve, { once: true }));
    }
  }

  async function sayOwnHello(name, channel) {
    const { pc } = legs[name];
    await bothDescriptions(pc);
    const text = `moravel-peer-hello\n${speaksAs}\n${fingerprintOf(pc.localDescription)}\n${fingerprintOf(pc.remoteDescription)}`;
    const signature = await crypto.subtle.sign(signing, keys.privateKey, new TextEncoder().encode(text));
    const publicKey = await crypto.subtle.exportKey('spki', keys.publicKey);
    channel.send(JSON.stringify({ type: 'hello', userId: speaksAs, publicKey: base64(publicKey), signature: base64(signature) }));
  }

  function isHello(data) {
    try {
      return JSON.parse(data).type === 'hello';
    } catch {
      return false;
    }
  }

  function adopt(name, channel) {
    channel.binaryType = 'arraybuffer';
    legs[name].channels[channel.label] = channel;
    channel.onmessage = (event) => {
      if (speaksAs && channel.label === 'control' && isHello(event.data)) return;
      noteControl(otherLeg[name], channel.label, event.data);
      deliver(otherLeg[name], channel.label, event.data);
    };
    const opened = async () => {
      if (speaksAs && channel.label === 'control') await sayOwnHello(name, channel);
      for (const data of outbox[name][channel.label].splice(0)) channel.send(data);
    };
    if (channel.readyState === 'open') opened();
    else channel.onopen = opened;
  }

  function makeLeg(name) {
    const pc = new RTCPeerConnection();
    pc.onicecandidate = (event) => {
      if (event.candidate && event.candidate.candidate) window.attackerCandidate(name, event.candidate.toJSON());
    };
    legs[name] = { pc, channels: {}, early: [] };
    return pc;
  }

  window.attacker = {
    forwarded,
    // The offerer's offer: answers it on one leg and makes an offer of its own on the other.
    async takeOffer(offer) {
      const toOfferer = makeLeg('offerer');
      toOfferer.ondatachannel = (event) => adopt('offerer', event.channel);
      await toOfferer.setRemoteDescription(offer);
      await toOfferer.setLocalDescription(await toOfferer.createAnswer());
      const toAnswerer = makeLeg('answerer');
      for (const label of ['control', 'data']) adopt('answerer', toAnswerer.createDataChannel(label, { ordered: true }));
      await toAnswerer.setLocalDescription(await toAnswerer.createOffer());
      return { answer: toOfferer.localDescription.sdp, offer: toAnswerer.localDescription.sdp };
    },
    async takeAnswer(answer) {
      const leg = legs.answerer;
      await leg.pc.setRemoteDescription(answer);
      for (const candidate of leg.early.splice(0)) await leg.pc.addIceCandidate(candidate);
    },
    async takeCandidate(name, candidate) {
      const leg = legs[name];
      if (leg.pc.remoteDescription) await leg.pc.addIceCandidate(candidate);
      else leg.early.push(candidate);
    },
  };
}

/**
 * Opens the attacker's page in `browser`; with `speaksAs`, it proves that identifier to both
 * pages. Sets `proxy.divert` so that the first offer, and
 * the answer and candidates between the same two pages, go to it instead of the server.
 * Resolves to { page, forwarded(), errors }: forwarded() gives the types of the control
 * messages passed on to each leg, { offerer: [...], answerer: [...] }.
 */
async function startManInTheMiddle(browser, proxy, { speaksAs = null } = {}) {
  const context = await browser.newContext();
  // An empty page, made up by the browser context: a loopback origin is a secure one, as WebCrypto needs.
  await context.route(ATTACKER_PAGE, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html>' }));
  const page = await context.newPage();
  await page.goto(ATTACKER_PAGE);
  const errors = [];
  const ends = { offerer: null, answerer: null };
  // Candidates of a leg wait until its page has the description they belong to.
  const described = { offerer: false, answerer: false };
  const heldCandidates = { offerer: [], answerer: [] };
  let offererAnswer = null;

  function sendCandidate(name, candidate) {
    const from = name === 'offerer' ? ends.answerer : ends.offerer;
    proxy.inject(ends[name], 'ice-candidate-received', { from, candidate });
  }
  await page.exposeFunction('attackerCandidate', (name, candidate) => {
    if (described[name]) sendCandidate(name, candidate);
    else heldCandidates[name].push(candidate);
  });
  function describedTo(name) {
    described[name] = true;
    for (const candidate of heldCandidates[name].splice(0)) sendCandidate(name, candidate);
  }
  await page.evaluate(installAttacker, speaksAs);

  async function onOffer(from, { target, offer }) {
    if (ends.offerer) throw new Error('a second offer: this attacker handles one connection');
    ends.offerer = from;
    ends.answerer = target;
    const made = await page.evaluate((o) => window.attacker.takeOffer(o), { type: offer.type, sdp: offer.sdp });
    offererAnswer = made.answer;
    proxy.inject(target, 'offer-received', { from, offer: { type: 'offer', sdp: made.offer, senderId: offer.senderId } });
    describedTo('answerer');
  }

  async function onAnswer({ answer }) {
    await page.evaluate((a) => window.attacker.takeAnswer(a), { type: answer.type, sdp: answer.sdp });
    const posed = { type: 'answer', sdp: offererAnswer, senderId: answer.senderId };
    proxy.inject(ends.offerer, 'answer-received', { from: ends.answerer, answer: posed });
    describedTo('offerer');
  }

  function onCandidate(from, { candidate }) {
    const name = from === ends.offerer ? 'offerer' : 'answerer';
    return page.evaluate(([n, c]) => window.attacker.takeCandidate(n, c), [name, candidate]);
  }

  const handlers = {
    offer: (from, arg) => onOffer(from, arg),
    answer: (from, arg) => onAnswer(arg),
    'ice-candidate': (from, arg) => onCandidate(from, arg),
  };
  // One step at a time, in the order the pages sent them.
  let steps = Promise.resolve();
  proxy.divert = ({ from, name, arg }) => {
    const handler = handlers[name];
    if (!handler) return false;
    steps = steps.then(() => handler(from, arg)).catch((e) => errors.push(e));
    return true;
  };

  return {
    page,
    errors,
    forwarded: () => page.evaluate(() => ({
      offerer: window.attacker.forwarded.offerer.slice(), answerer: window.attacker.forwarded.answerer.slice(),
    })),
  };
}

module.exports = { startManInTheMiddle };
