'use strict';
// The largest file to receive: what the field shows at start, and what a typed value keeps.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startClient } = require('./client-harness');

const KEY = 'Moravel_largest_file_mb';

test('the stored limit is shown at start; a damaged one counts as none', async (t) => {
  const cases = [
    // [stored value or null, field at start]
    [null, ''],
    ['250', '250'],
    ['', ''],
    ['-3', ''],
    ['1e9', ''],
    ['99999999999999', ''],
  ];
  for (const [stored, shown] of cases) {
    await t.test(`stored ${JSON.stringify(stored)}`, async () => {
      const c = await startClient({ storage: stored === null ? {} : { [KEY]: stored } });
      assert.equal(c.$('largest-file-input').value, shown);
      c.close();
    });
  }
});

test('a typed limit is kept when it is a whole number of MB; anything else is marked and changes nothing', async () => {
  const c = await startClient();
  const change = (text) => {
    c.type('largest-file-input', text);
    c.$('largest-file-input').dispatchEvent(new c.window.Event('change'));
  };
  change(' 12 ');
  assert.equal(c.stored(KEY), '12');
  assert.equal(c.$('largest-file-input').value, '12');
  assert.equal(c.$('largest-file-input').getAttribute('aria-invalid'), 'false');
  for (const bad of ['abc', '0', '1.5', '-4']) {
    change(bad);
    assert.equal(c.stored(KEY), '12', bad);
    assert.equal(c.$('largest-file-input').getAttribute('aria-invalid'), 'true', bad);
  }
  change('');
  assert.equal(c.stored(KEY), '');
  assert.equal(c.$('largest-file-input').getAttribute('aria-invalid'), 'false');
  c.close();
});
