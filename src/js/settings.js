// The servers this run uses: the desktop host fills these tokens in with the values chosen at
// start (flag, configuration file or build default) when it serves this file.
export const SERVER_URL = '__MORAVEL_SERVER_URL__';
export const STUN_URL = '__MORAVEL_STUN_URL__';
