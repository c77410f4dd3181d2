// The ICE servers for peer connections: the STUN server of the build, and the TURN relays the
// signalling service hands out with short-lived credentials ("ice-servers").
import { STUN_URL } from './settings.js';

// More would only slow gathering; a service hands out one or two.
const MAX_SERVERS = 8;
const MAX_URLS = 8;
const ICE_URL = /^(stun|stuns|turn|turns):[^\s]+$/i;

let relays = [];
let onChange = () => {};

/** The configuration for a new peer connection. */
export function iceConfiguration() {
  return { iceServers: [{ urls: STUN_URL }, ...relays] };
}

export function hasRelay() {
  return relays.length > 0;
}

/** `listener()` runs when the service hands out new servers, for connections already made. */
export function watchIceServers(listener) {
  onChange = listener;
}

function readServer(entry) {
  if (!entry || typeof entry !== 'object') return null;
  const urls = (Array.isArray(entry.urls) ? entry.urls : [entry.urls])
    .filter((url) => typeof url === 'string' && ICE_URL.test(url))
    .slice(0, MAX_URLS);
  if (urls.length === 0) return null;
  const server = { urls };
  if (typeof entry.username === 'string') server.username = entry.username;
  if (typeof entry.credential === 'string') server.credential = entry.credential;
  return server;
}

export function onIceServers(data) {
  if (!data || !Array.isArray(data.iceServers)) return;
  relays = data.iceServers.slice(0, MAX_SERVERS).map(readServer).filter(Boolean);
  onChange();
}
