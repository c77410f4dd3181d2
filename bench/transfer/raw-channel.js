'use strict';
// A second, bare connection between two pages, signalled by the benchmark itself: the ceiling of
// a data channel when sends are pipelined and paced only by the buffered amount (messages of the
// connection's largest size up to 262144 bytes, paused above 4 MiB buffered, resumed at 1 MiB).
const WAIT = { timeout: 600000 };

/** Connects page `a` to page `b` with one ordered channel that `b` counts and answers on. */
async function openRawChannel(a, b) {
  const setup = () => {
    window.__raw = new RTCPeerConnection({ iceServers: [] });
    window.__rawCandidates = [];
    window.__raw.onicecandidate = (e) => { if (e.candidate) window.__rawCandidates.push(e.candidate.toJSON()); };
  };
  await a.evaluate(setup);
  await b.evaluate(setup);
  await b.evaluate(() => {
    window.__raw.ondatachannel = (e) => {
      const channel = e.channel;
      channel.binaryType = 'arraybuffer';
      let received = 0;
      let expected = 0;
      channel.onmessage = (m) => {
        if (typeof m.data === 'string') {
          if (m.data.startsWith('expect ')) { expected = Number(m.data.slice(7)); received = 0; }
          else channel.send(m.data); // echo for the round-trip time
          return;
        }
        received += m.data.byteLength;
        if (received === expected) channel.send('done');
      };
    };
  });
  const offer = await a.evaluate(async () => {
    window.__rawChannel = window.__raw.createDataChannel('raw', { ordered: true });
    window.__rawChannel.binaryType = 'arraybuffer';
    const o = await window.__raw.createOffer();
    await window.__raw.setLocalDescription(o);
    return { type: o.type, sdp: o.sdp };
  });
  const answer = await b.evaluate(async (o) => {
    await window.__raw.setRemoteDescription(o);
    const ans = await window.__raw.createAnswer();
    await window.__raw.setLocalDescription(ans);
    return { type: ans.type, sdp: ans.sdp };
  }, offer);
  await a.evaluate((ans) => window.__raw.setRemoteDescription(ans), answer);
  await new Promise((r) => setTimeout(r, 500));
  const [ca, cb] = await Promise.all([a, b].map((page) => page.evaluate(() => window.__rawCandidates)));
  await a.evaluate((cs) => Promise.all(cs.map((c) => window.__raw.addIceCandidate(c))), cb);
  await b.evaluate((cs) => Promise.all(cs.map((c) => window.__raw.addIceCandidate(c))), ca);
  await a.waitForFunction(() => window.__rawChannel.readyState === 'open', null, WAIT);
}

/** Round trip of a small message on the raw channel, median of 20, in ms. */
function rawRoundTrip(a) {
  return a.evaluate(async () => {
    const channel = window.__rawChannel;
    const trips = [];
    for (let i = 0; i < 20; i += 1) {
      const t0 = performance.now();
      const reply = new Promise((resolve) => { channel.onmessage = (m) => resolve(m.data); });
      channel.send('ping');
      await reply;
      trips.push(performance.now() - t0);
    }
    trips.sort((x, y) => x - y);
    return trips[10];
  });
}

/** Sends `total` bytes over the raw channel as fast as it takes them; resolves to the ms taken. */
function rawRun(a, total) {
  return a.evaluate(async (size) => {
    const channel = window.__rawChannel;
    const chunk = Math.min(262144, window.__raw.sctp.maxMessageSize);
    if (!window.__rawPayload) {
      window.__rawPayload = new Uint8Array(chunk);
      crypto.getRandomValues(window.__rawPayload.subarray(0, 65536));
    }
    const payload = window.__rawPayload;
    channel.bufferedAmountLowThreshold = 1024 * 1024;
    channel.send(`expect ${size}`);
    const done = new Promise((resolve) => { channel.onmessage = (m) => resolve(m.data); });
    const t0 = performance.now();
    let sent = 0;
    while (sent < size) {
      if (channel.bufferedAmount > 4 * 1024 * 1024) {
        await new Promise((resolve) => { channel.onbufferedamountlow = resolve; });
        continue;
      }
      const n = Math.min(chunk, size - sent);
      channel.send(n === chunk ? payload : payload.subarray(0, n));
      sent += n;
    }
    await done;
    return performance.now() - t0;
  }, total);
}

module.exports = { openRawChannel, rawRoundTrip, rawRun };
