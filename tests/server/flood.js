'use strict';
// Run as its own process by the hostile-input tests, so that a flood cannot starve the test's
// canary of its event loop: node flood.js URL KIND. Sends one kind of hostile input on a raw
// connection, then prints {"closed":bool,"frames":[...]} (what the server answered) and exits.
const { rawClient } = require('./raw');

const bigObject = (keys) => `{${Array.from({ length: keys }, (_, i) => `"k${i}":0`).join(',')}}`;

const FLOODS = {
  // About 0.9 MB each: a JSON object with 90 000 members, again and again.
  async manyKeys(raw) {
    const frame = `42["register-user",${bigObject(90000)}]`;
    for (let i = 0; i < 30 && !raw.isClosed(); i++) { raw.send(frame); await pause(5); }
  },
  // A binary event that announces a billion attachments, then bytes that would be kept.
  async hugeAttachmentCount(raw) {
    raw.send('5999999999-["m",{"_placeholder":true,"num":0}]');
    for (let i = 0; i < 50 && !raw.isClosed(); i++) { raw.send(Buffer.alloc(100000)); await pause(5); }
  },
  // Sixteen attachments whose sum is far past the largest message.
  async bigAttachments(raw) {
    const placeholders = Array.from({ length: 16 }, (_, i) => `{"_placeholder":true,"num":${i}}`).join(',');
    raw.send(`516-["m",${placeholders}]`);
    for (let i = 0; i < 16 && !raw.isClosed(); i++) { raw.send(Buffer.alloc(500000)); await pause(5); }
  },
  // Identifiers of 900 kB, registered and invited, again and again.
  async longIdentifiers(raw) {
    const id = 'M-'.padEnd(900000, 'X');
    for (let i = 0; i < 30 && !raw.isClosed(); i++) {
      raw.send(`42["register-user",{"userId":"${id}"}]`);
      raw.send(`42["add-friend-request",{"targetUserId":"${id}"}]`);
      await pause(5);
    }
  },
  // Thousands of small events in one go.
  async eventFlood(raw) {
    for (let i = 0; i < 5000 && !raw.isClosed(); i++) raw.send('42["create-room"]');
  },
};

function pause(ms) { return new Promise((r) => setTimeout(r, ms)); }

async function main() {
  const [url, kind] = process.argv.slice(2);
  const raw = await rawClient(url);
  await FLOODS[kind](raw);
  const closed = await raw.closed(3000);
  process.stdout.write(`${JSON.stringify({ closed, frames: raw.frames.filter((f) => typeof f === 'string').length })}\n`);
  raw.close();
  process.exit(0);
}

main().catch((e) => { process.stderr.write(`${e.stack}\n`); process.exit(1); });
