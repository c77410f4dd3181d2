'use strict';
// Transfer progress is redrawn at most every PACE_MS with the latest figures, and never after
// the transfer has shown a final state.
const test = require('node:test');
const assert = require('node:assert/strict');
const { importClientModule } = require('../support/client-module');

test('notes between redraws become one redraw at the pace; stop drops a waiting one', async (t) => {
  const { makePacer, PACE_MS } = await importClientModule('redraw-pace');
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let now = 1000;
  const advance = (ms) => { now += ms; t.mock.timers.tick(ms); };
  let figure = 0;
  const drawn = [];
  const pacer = makePacer(() => drawn.push(figure), () => now);

  figure = 1;
  pacer.note();
  assert.deepEqual(drawn, [1], 'the first note draws at once');
  for (figure = 2; figure <= 5; figure += 1) {
    advance(10);
    pacer.note();
  }
  assert.deepEqual(drawn, [1]);
  figure = 9;
  advance(PACE_MS - 40);
  assert.deepEqual(drawn, [1, 9], 'the waiting redraw shows the figures of its own time');

  advance(PACE_MS + 1);
  pacer.note();
  assert.deepEqual(drawn, [1, 9, 9], 'a note after a quiet spell draws at once');

  pacer.note();
  pacer.stop();
  advance(PACE_MS * 2);
  assert.deepEqual(drawn, [1, 9, 9]);
});
