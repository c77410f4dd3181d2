// The room's members as the signalling service last listed them: { userId, peerId, publicKey? }
// each, where peerId is the member's connection id at the service.

let members = [];

/** Takes the service's new list; anything but a list counts as an empty room. */
export function setMembers(list) {
  members = Array.isArray(list) ? list : [];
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
