// The room's members as the signalling service last listed them: { userId, peerId, publicKey? }
// each, where peerId is the member's connection id at the service.

let members = [];
// Those waiting for a connection to be listed: { connectionId, resolve, timer }.
let waiting = [];

/** Takes the service's new list; anything but a list counts as an empty room. */
export function setMembers(list) {
  members = Array.isArray(list) ? list : [];
  const still = [];
  for (const wait of waiting) {
    const listed = listedMember(wait.connectionId);
    if (!listed) {
      still.push(wait);
      continue;
    }
    clearTimeout(wait.timer);
    wait.resolve(listed);
  }
  waiting = still;
}

function listedMember(connectionId) {
  const member = members.find((m) => m && m.peerId === connectionId && typeof m.userId === 'string');
  return member ? { userId: member.userId, publicKey: typeof member.publicKey === 'string' ? member.publicKey : null } : null;
}

/**
 * What the service registered for the connection `connectionId`: { userId, publicKey } (the key
 * null when the service names none), once the member list shows it, or null if it does not
 * within `waitMs`.
 */
export function whenListed(connectionId, waitMs) {
  const listed = listedMember(connectionId);
  if (listed || waitMs <= 0) return Promise.resolve(listed);
  return new Promise((resolve) => {
    const wait = { connectionId, resolve };
    wait.timer = setTimeout(() => {
      waiting = waiting.filter((w) => w !== wait);
      resolve(null);
    }, waitMs);
    waiting.push(wait);
  });
}

/** The members as the service last listed them (a copy). */
export function currentMembers() {
  return members.slice();
}

export function isRoomMember(id) {
  return members.some((member) => member && member.userId === id);
}

/** The identifier the service registered for the connection `connectionId`, or null. */
export function registeredIdOf(connectionId) {
  const member = members.find((m) => m && m.peerId === connectionId);
  return member && typeof member.userId === 'string' ? member.userId : null;
}

/** The key the service checked when `id` registered, as the list carries it; null if none. */
export function registeredKeyOf(id) {
  const member = members.find((m) => m && m.userId === id && typeof m.publicKey === 'string');
  return member ? member.publicKey : null;
}
