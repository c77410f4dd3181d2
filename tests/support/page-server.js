'use strict';
// Serves src/ over HTTP on 127.0.0.1 the way the desktop host serves its embedded files, with
// the build-time tokens of the client script replaced by the test's own settings.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { srcDir, socketIoClientScript, iconFontPackage, webFontPackage } = require('./paths');

const TYPES = {
  '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.woff2': 'font/woff2',
};

// The fonts, at the paths where the host embeds them from the same packages.
const FONT_FOLDERS = [['fonts/fontawesome/', iconFontPackage], ['fonts/montserrat/', webFontPackage]];

function fontFile(rel) {
  for (const [prefix, folder] of FONT_FOLDERS) {
    if (rel.startsWith(prefix)) return path.join(folder, rel.slice(prefix.length));
  }
  return null;
}

/** Reads a file of src/ (or of `pageDir`, another copy of the page) with the client script's tokens replaced. */
function readPageFile(rel, { serverUrl, stunUrl = 'stun:127.0.0.1:3478', pageDir = srcDir }) {
  if (rel === 'socket.io.min.js') return fs.readFileSync(socketIoClientScript);
  const file = fontFile(rel) || path.join(pageDir, rel);
  let data = fs.readFileSync(file);
  if (rel.endsWith('.js')) {
    data = Buffer.from(data.toString('utf8')
      .replaceAll('__MORAVEL_SERVER_URL__', serverUrl)
      .replaceAll('__MORAVEL_STUN_URL__', stunUrl));
  }
  return data;
}

/** Starts the page server (on settings.host, 127.0.0.1 by default); resolves to { url, close() }. */
function startPageServer(settings) {
  const host = settings.host || '127.0.0.1';
  const server = http.createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    if (rel === '') rel = 'index.html';
    if (rel.includes('..')) { res.writeHead(404).end(); return; }
    try {
      const body = readPageFile(rel, settings);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(rel)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, host, () => {
      const { port } = server.address();
      resolve({ url: `http://${host}:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { startPageServer, readPageFile };
