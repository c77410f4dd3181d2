'use strict';
// Two members in headless Chromium whose signalling goes through a proxy in front of the real
// server. Passing everything on, the two prove who they are to each other, and a text that
// names another sender is labelled by that proof. With an attacker in the middle of their peer
// connection (its own certificates on both legs, every message forwarded unchanged), each hello
// covers fingerprints that its receiver does not see: both show the other as not verified, and
// no chat label claims a proven identity. An attacker that proves an identity of its own
// instead is named by it, and no member row calls it verified.
const test = require('node:test');
const assert = require('node:assert/strict');
const { browserSuite } = require('../support/browser-suite');
const { startManInTheMiddle } = require('../support/mitm-peer');
const { WAIT, joinRoom, startRoom, waitForOpenPeers } = require('../support/room-steps');

const suite = browserSuite({ signalProxy: true });

/** A member whose connection to the service has moved to WebSocket, where the proxy reads it. */
async function newUser() {
  const user = await suite.newUser();
  await suite.proxy.whenUpgraded(await user.page.evaluate(() => moravelPage.socket().id));
  return user;
}

/** Two new members in one room, their peer connection's channels open. */
async function pairInRoom() {
  const [a, b] = await Promise.all([newUser(), newUser()]);
  await joinRoom(b.page, await startRoom(a.page));
  for (const u of [a, b]) await waitForOpenPeers(u.page, 1);
  return [a, b];
}

/** The other member's identity mark, once it is no longer pending. */
async function identityMark(page) {
  const mark = await page.waitForSelector('#member-list .member-identity:not([data-identity="pending"])', WAIT);
  return mark.evaluate((m) => ({ status: m.dataset.identity, text: m.textContent, safetyNumber: Boolean(m.querySelector('button')) }));
}

/** Sends `text` from one member and returns how the other shows it: { label, text, identity }. */
async function chat(from, to, text) {
  await from.page.fill('#chat-input', text);
  await from.page.press('#chat-input', 'Enter');
  return received(to, text);
}

/** How a member shows the received text `text`: { label, text, identity }. */
async function received(to, text) {
  const entry = await to.page.waitForFunction((t) => [...document.querySelectorAll('#chat-history .chat-message.received')]
    .find((e) => e.textContent.includes(t)), text, WAIT);
  return entry.evaluate((e) => {
    const [label, body] = [...e.children].filter((x) => !x.matches('.entry-time')).map((x) => x.textContent);
    return { label, text: body, identity: e.dataset.identity };
  });
}

/** The DTLS fingerprint each end names: its own (local) and the one it sees for the other (remote). */
function fingerprints(page) {
  return page.evaluate(() => {
    const of = (d) => /^a=fingerprint:(.+)$/m.exec(d.sdp)[1].trim();
    const { pc } = [...moravelPage.peers.values()][0];
    return { local: of(pc.localDescription), remote: of(pc.remoteDescription) };
  });
}

async function leave(users) {
  for (const u of users) await u.context.close();
}

test('signalling through a proxy that passes everything on: both members proven', { timeout: 120000 }, async () => {
  suite.proxy.divert = () => false;
  const [a, b] = await pairInRoom();
  // The negotiation went through the proxy's WebSocket reading, the one an attacker would use.
  const seen = suite.proxy.eventsSeen;
  assert.ok(seen.offer >= 1 && seen.answer >= 1, JSON.stringify(seen));
  for (const u of [a, b]) assert.deepEqual(await identityMark(u.page), { status: 'verified', text: 'verified', safetyNumber: true });
  assert.deepEqual(await chat(a, b, 'from a'), { label: a.id, text: 'from a', identity: 'verified' });
  assert.deepEqual(await chat(b, a, 'from b'), { label: b.id, text: 'from b', identity: 'verified' });
  // A text whose senderId names b itself is still labelled by what a proved.
  await a.page.evaluate((id) => [...moravelPage.peers.values()][0].controlChannel.send(
    JSON.stringify({ type: 'text', content: 'forged', senderId: id })), b.id);
  assert.deepEqual(await received(b, 'forged'), { label: a.id, text: 'forged', identity: 'verified' });
  await leave([a, b]);
});

test('an attacker in the middle of the peer connection: not verified on both sides', { timeout: 120000 }, async () => {
  const attacker = await startManInTheMiddle(suite.browser, suite.proxy);
  suite.contexts.push(attacker.page.context());
  const [a, b] = await pairInRoom();
  // Each end sees the attacker's certificate, not the other member's.
  const [ofA, ofB] = [await fingerprints(a.page), await fingerprints(b.page)];
  assert.notEqual(ofA.remote, ofB.local);
  assert.notEqual(ofB.remote, ofA.local);

  // Both hellos are passed on as sent, so it is their check that fails, not their absence. On a
  // busy machine one may still be on its way when the other end's mark is drawn: wait for both.
  const bothHellos = (f) => f.offerer.includes('hello') && f.answerer.includes('hello');
  let forwarded = await attacker.forwarded();
  for (const until = Date.now() + WAIT.timeout; !bothHellos(forwarded) && Date.now() < until;) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    forwarded = await attacker.forwarded();
  }
  assert.ok(bothHellos(forwarded), JSON.stringify(forwarded));
  for (const u of [a, b]) assert.deepEqual(await identityMark(u.page), { status: 'unverified', text: 'not verified', safetyNumber: false });

  // Chat still flows, each text labelled by the identifier the service registered and marked as unproven.
  assert.deepEqual(await chat(a, b, 'from a'), { label: `${a.id} (not verified)`, text: 'from a', identity: 'unverified' });
  assert.deepEqual(await chat(b, a, 'from b'), { label: `${b.id} (not verified)`, text: 'from b', identity: 'unverified' });
  for (const u of [a, b]) {
    const identities = await u.page.$$eval('#chat-history .chat-message.received', (list) => list.map((e) => e.dataset.identity));
    assert.deepEqual(identities, ['unverified']);
  }
  assert.deepEqual(attacker.errors, []);
  await leave([a, b]);
});

// A proof counts only for the identifier the service registered for the connection: one of
// another identifier proves nothing, and leaves no key behind for it.
test('an attacker in the middle that proves an identifier of its own: proves nothing, no row verified', { timeout: 120000 }, async () => {
  const attacker = await startManInTheMiddle(suite.browser, suite.proxy, { speaksAs: 'M-EV1L0' });
  suite.contexts.push(attacker.page.context());
  const [a, b] = await pairInRoom();
  for (const u of [a, b]) assert.deepEqual(await identityMark(u.page), { status: 'unverified', text: 'not verified', safetyNumber: false });
  assert.deepEqual(await chat(a, b, 'from a'), { label: `${a.id} (not verified)`, text: 'from a', identity: 'unverified' });
  assert.deepEqual(await chat(b, a, 'from b'), { label: `${b.id} (not verified)`, text: 'from b', identity: 'unverified' });
  for (const u of [a, b]) {
    assert.equal(await u.page.evaluate(() => JSON.parse(localStorage.getItem('Moravel_keys') || '{}')['M-EV1L0']), undefined);
  }
  assert.deepEqual(attacker.errors, []);
  await leave([a, b]);
});
