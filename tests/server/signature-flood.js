'use strict';
// Run as its own process by the verification-budget test, so that the flood cannot starve the
// test's canary of its event loop: node signature-flood.js URL SECONDS CONNECTIONS ADDRESS.
// Each connection sends register-user with a well-formed key and a random signature, in batches,
// and comes back when the server closes it; prints what the server answered.
const crypto = require('node:crypto');
const { rawClient } = require('./raw');
const { makeIdentity } = require('./identity-keys');

const BATCH = 20;

async function main() {
  const [url, seconds, connections, localAddress] = process.argv.slice(2);
  const { spki } = await makeIdentity();
  const until = Date.now() + Number(seconds) * 1000;
  const counts = { sent: 0, badSignature: 0, rateLimited: 0, other: 0, closed: 0, refusedConnections: 0 };
  let ackId = 0;

  async function worker() {
    while (Date.now() < until) {
      let raw;
      try {
        raw = await rawClient(url, { localAddress });
      } catch {
        counts.refusedConnections++;
        await new Promise((r) => setTimeout(r, 20));
        continue;
      }
      while (Date.now() < until && !raw.isClosed()) {
        // A batch in one go, as an attacker would pipeline them, then its answers.
        const ids = Array.from({ length: BATCH }, () => ackId++);
        for (const id of ids) {
          const arg = { userId: `M-${crypto.randomBytes(3).toString('hex').slice(0, 5).toUpperCase()}`,
            publicKey: spki, timestamp: Date.now(), signature: crypto.randomBytes(64).toString('base64') };
          raw.send(`42${id}${JSON.stringify(['register-user', arg])}`);
          counts.sent++;
        }
        for (const id of ids) {
          const answer = await Promise.race([
            raw.nextFrame((f) => typeof f === 'string' && f.startsWith(`43${id}[`), 5000).catch(() => null),
            raw.closed(5000).then(() => null)]);
          if (!answer) break;
          const reason = JSON.parse(answer.slice(`43${id}`.length))[0]?.error;
          if (reason === 'bad-signature') counts.badSignature++;
          else if (reason === 'rate-limited') counts.rateLimited++;
          else counts.other++;
        }
      }
      if (raw.isClosed()) counts.closed++;
      raw.close();
    }
  }
  await Promise.all(Array.from({ length: Number(connections) }, worker));
  process.stdout.write(`${JSON.stringify(counts)}\n`);
  process.exit(0);
}

main().catch((e) => { process.stderr.write(`${e.stack}\n`); process.exit(1); });
