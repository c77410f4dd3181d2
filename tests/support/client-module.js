'use strict';
// Imports one of the client's modules (src/js/) into node, for a rule tested on its own. The
// source goes in as a data: URL because the repository's .js files are CommonJS by default;
// so only a module without imports of its own can be loaded this way.
const fs = require('node:fs');
const path = require('node:path');
const { srcDir } = require('./paths');

function importClientModule(name) {
  const source = fs.readFileSync(path.join(srcDir, 'js', `${name}.js`), 'utf8');
  return import(`data:text/javascript,${encodeURIComponent(source)}`);
}

module.exports = { importClientModule };
