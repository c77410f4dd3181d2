// Which peers run a page of this release: one that has said anything a page of the previous
// release never says. Its files come as offers with numbered chunks; any other peer's chunks are
// bare, in the order of its announcements.
import { peerRecords } from './mesh.js';

const ofThisRelease = new WeakSet();

/** The peer `peerKey` said something only a page of this release says. */
export function noteThisRelease(peerKey) {
  const record = peerRecords().get(peerKey);
  if (record) ofThisRelease.add(record);
}

/** Whether the peer record `record` has shown itself to run a page of this release. */
export function isOfThisRelease(record) {
  return Boolean(record) && ofThisRelease.has(record);
}
