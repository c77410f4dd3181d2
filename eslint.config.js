'use strict';
// The linter's rules for the page (src/js, ES modules in the browser), the scripts the desktop
// host puts into it, and the node scripts around them (tests, scripts, benchmarks, tools: CommonJS). Recommended rules plus a few that catch
// faults; nothing about layout.
const js = require('@eslint/js');
const globals = require('globals');

const faults = {
  // An argument a handler must take to reach a later one, a caught error that is not used, or a
  // field taken out of an object to leave the rest, is no fault; an unused variable is.
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
  eqeqeq: ['error', 'always'],
  'no-var': 'error',
  'prefer-const': ['error', { destructuring: 'all' }],
  'no-implicit-globals': 'error',
};

module.exports = [
  {
    // The previous release's page is kept as it was shipped, to test against it.
    ignores: ['tests/fixtures/**', 'build*/**', 'node_modules/**'],
  },
  js.configs.recommended,
  {
    files: ['src/js/**/*.js'],
    languageOptions: {
      sourceType: 'module',
      // `io` is the Socket.IO client's script, loaded by the page before the modules.
      globals: { ...globals.browser, io: 'readonly' },
    },
    rules: faults,
  },
  {
    // Classic scripts the host injects before the page's own; Qt's channel gives them `qt` and
    // `QWebChannel`.
    files: ['host/page/**/*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, qt: 'readonly', QWebChannel: 'readonly' },
    },
    rules: faults,
  },
  {
    files: ['eslint.config.js', 'host/icons/*.js', 'tests/**/*.js', 'scripts/**/*.js', 'bench/**/*.js'],
    languageOptions: {
      sourceType: 'commonjs',
      // Functions handed to a browser page (Playwright's evaluate, init scripts) run there, with
      // its globals and the page's test handle.
      globals: { ...globals.node, ...globals.browser, moravelPage: 'readonly' },
    },
    rules: { ...faults, strict: ['error', 'global'] },
  },
];
