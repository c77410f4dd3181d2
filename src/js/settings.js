// Settings written by the build: the embed step replaces these tokens in every script it serves.
export const SERVER_URL = '__MORAVEL_SERVER_URL__';
export const STUN_URL = '__MORAVEL_STUN_URL__';
