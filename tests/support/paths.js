'use strict';
// Where the tests find the built programs and the project's files.
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const buildDir = process.env.MORAVEL_BUILD_DIR || path.join(root, 'build');

module.exports = {
  root,
  buildDir,
  srcDir: path.join(root, 'src'),
  serverBinary: path.join(buildDir, 'server', 'moravel-signal'),
  hostBinary: path.join(buildDir, 'host', 'moravel'),
  // The fonts' npm packages, embedded by the host under /fonts/fontawesome/ and /fonts/montserrat/.
  iconFontPackage: path.join(root, 'node_modules', '@fortawesome', 'fontawesome-free'),
  webFontPackage: path.join(root, 'node_modules', '@fontsource', 'montserrat'),
  socketIoClientScript: path.join(root, 'node_modules', 'socket.io-client', 'dist', 'socket.io.min.js'),
};
