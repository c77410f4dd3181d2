// The member list as it is drawn: each member as a person, how this client's connection to them
// stands, and what they have proven on it. The own row has neither.
import { memberIdentity } from './peer-identity.js';
import { memberConnectionState } from './peer-watch.js';
import { identityText, personById } from './people.js';
import { currentMembers } from './roster.js';
import { userId } from './store.js';

function identityOf(member) {
  const identity = memberIdentity(member);
  return identity && { ...identity, label: identityText(identity.status) };
}

/** Rows { member, person, own, connection: { state, label } | null, identity | null }. */
export function memberRows() {
  return currentMembers().map((member) => {
    const id = String(member && member.userId);
    const own = id === userId();
    return {
      member,
      person: personById(id),
      own,
      connection: own ? null : memberConnectionState(id),
      identity: own ? null : identityOf(member),
    };
  });
}
