// This profile's identity key: an ECDSA P-256 pair made once and kept in the profile's IndexedDB.
// The private key is not extractable, so the page can sign with it but nothing can copy it out.
// Public keys travel as the base64 text of their SubjectPublicKeyInfo, the form the signalling
// service checks and hands on.
import { inTransaction, openDatabase } from './storage.js';

const DB_NAME = 'moravel-identity';
const STORE_NAME = 'keys';
const KEY_NAME = 'identity';
const ALGORITHM = { name: 'ECDSA', namedCurve: 'P-256' };
const SIGNING = { name: 'ECDSA', hash: 'SHA-256' };

// null: not asked yet; a promise of { keys, publicKey } or null once asked.
let loading = null;

function subtle() {
  return window.crypto && window.crypto.subtle ? window.crypto.subtle : null;
}

function toBase64(buffer) {
  let text = '';
  for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
  return window.btoa(text);
}

function fromBase64(text) {
  const bytes = window.atob(text);
  const out = new Uint8Array(bytes.length);
  for (let i = 0; i < bytes.length; i += 1) out[i] = bytes.charCodeAt(i);
  return out;
}

async function readOrMakeKeys(db) {
  const stored = await inTransaction(db, STORE_NAME, 'readonly', (store) => store.get(KEY_NAME));
  if (stored && stored.privateKey && stored.publicKey) return stored;
  const keys = await subtle().generateKey(ALGORITHM, false, ['sign', 'verify']);
  await inTransaction(db, STORE_NAME, 'readwrite',
    (store) => store.put({ privateKey: keys.privateKey, publicKey: keys.publicKey }, KEY_NAME));
  return keys;
}

// A key that could not be kept would change at every start and lock this profile out of its
// own identifier, so without storage there is no key at all and registrations go unsigned.
async function load() {
  if (!subtle() || !window.indexedDB) return null;
  try {
    const db = await openDatabase(DB_NAME, STORE_NAME);
    const keys = await readOrMakeKeys(db);
    db.close();
    return { keys, publicKey: toBase64(await subtle().exportKey('spki', keys.publicKey)) };
  } catch {
    return null;
  }
}

/** Loads (making at first start) this profile's key; resolves true when there is one. */
export function loadIdentityKey() {
  if (!loading) loading = load();
  return loading.then(Boolean);
}

/** Whether a key can exist at all here; false means registrations go unsigned at once. */
export function identityKeyPossible() {
  return Boolean(subtle() && window.indexedDB);
}

/** This profile's public key as base64 SPKI, or null when it has none. */
export async function ownPublicKey() {
  const identity = loading ? await loading : null;
  return identity ? identity.publicKey : null;
}

/** The base64 signature of `text` by this profile's key, or null when it has none. */
export async function signText(text) {
  const identity = loading ? await loading : null;
  if (!identity) return null;
  try {
    const signature = await subtle().sign(SIGNING, identity.keys.privateKey, new TextEncoder().encode(text));
    return toBase64(signature);
  } catch {
    return null;
  }
}

/** Whether `signature` (base64) is the signature of `text` by `publicKey` (base64 SPKI). */
export async function verifyText(publicKey, text, signature) {
  if (!subtle() || typeof publicKey !== 'string' || typeof signature !== 'string') return false;
  try {
    const key = await subtle().importKey('spki', fromBase64(publicKey), ALGORITHM, false, ['verify']);
    return await subtle().verify(SIGNING, key, fromBase64(signature), new TextEncoder().encode(text));
  } catch {
    return false;
  }
}

export { toBase64, fromBase64 };
