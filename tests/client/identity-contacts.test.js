'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startClient } = require('./client-harness');

const ID_KEY = 'Moravel_user_id';
const FRIENDS_KEY = 'Moravel_friends';
const ADDED_BY_THEM_KEY = 'Moravel_friends_added_by_them';
// Contact notices are handled together a moment after they arrive.
const afterNotices = () => new Promise((resolve) => setTimeout(resolve, 300));

test('a new identifier takes the first five base-36 digits of the random fraction, or fewer', async (t) => {
  const cases = [
    // [random fraction, its base-36 text, identifier]
    [0.123456789, '0.4fzzzxjylrx', 'M-4FZZZ'],
    [0.9999999, '0.zzzztybl0c', 'M-ZZZZT'],
    [5 / 128, '0.1emi', 'M-1EMI'],
    [1 / 1296, '0.01', 'M-01'],
    [0.5, '0.i', 'M-I'],
    [0, '0', 'M-'],
  ];
  for (const [fraction, text, expected] of cases) {
    await t.test(`${text} gives ${JSON.stringify(expected)}`, async () => {
      const c = await startClient({ random: () => fraction });
      assert.equal(c.state('myUserId'), expected);
      assert.equal(c.stored(ID_KEY), expected, 'stored as made');
      assert.equal(c.$('my-user-id-text').textContent, expected);
      c.close();
    });
  }
});

test('a stored identifier is used unchanged; an empty one is replaced', async (t) => {
  const cases = [
    // [stored value, identifier in use]
    ['M-Q7K2Z', 'M-Q7K2Z'],
    ['legacy user 7', 'legacy user 7'],
    ['m-lower', 'm-lower'],
    ['<i>x</i>', '<i>x</i>'],
    ['', 'M-I'],
  ];
  for (const [stored, expected] of cases) {
    await t.test(JSON.stringify(stored), async () => {
      const c = await startClient({ storage: { [ID_KEY]: stored }, random: () => 0.5 });
      assert.equal(c.state('myUserId'), expected);
      assert.equal(c.stored(ID_KEY), expected);
      assert.equal(c.$('my-user-id-text').textContent, expected);
      assert.equal(c.$('my-user-id-text').children.length, 0, 'shown as text, not markup');
      c.close();
    });
  }
});

test('first start shows no contacts; a later start brings back identifier and contacts in order', async () => {
  const first = await startClient({ random: () => 0.123456789 });
  assert.deepEqual(first.listTexts('friends-list'), ['No contacts.']);
  assert.deepEqual(first.listTexts('room-friends-list'), ['No contacts.']);
  for (const id of ['m-ccccc', 'M-AAAAA', 'M-BBBBB']) {
    first.type('add-friend-input', id);
    first.click('add-friend-btn');
  }
  const storage = { [ID_KEY]: first.stored(ID_KEY), [FRIENDS_KEY]: first.stored(FRIENDS_KEY) };
  first.close();

  const later = await startClient({ storage, random: () => { throw new Error('no new identifier'); } });
  assert.equal(later.state('myUserId'), 'M-4FZZZ');
  assert.deepEqual(later.listTexts('friends-list'), ['M-CCCCC', 'M-AAAAA', 'M-BBBBB']);
  later.close();
});

test('saving a contact: trimmed, upper-cased, refused when empty, own or known', async (t) => {
  const own = 'M-OWN01';
  const known = 'M-KNOWN';
  const cases = [
    // accepted
    ['  m-abc12  ', 'M-ABC12'],
    ['x<y>&z', 'X<Y>&Z'],
    // refused
    ['', null],
    ['   \t ', null],
    [own, null],
    ['m-own01', null],
    [' M-Own01 ', null],
    [known, null],
    ['m-known ', null],
  ];
  for (const [typed, added] of cases) {
    await t.test(`${JSON.stringify(typed)} ${added ? 'adds ' + added : 'is refused'}`, async () => {
      const c = await startClient({
        storage: { [ID_KEY]: own, [FRIENDS_KEY]: JSON.stringify([known]) },
      });
      c.socket.online();
      const statusBefore = c.status();
      c.$('add-friend-box').classList.remove('hidden');
      c.type('add-friend-input', typed);
      c.click('add-friend-btn');
      if (added) {
        assert.deepEqual(c.state('friends'), [known, added]);
        assert.equal(c.stored(FRIENDS_KEY), JSON.stringify([known, added]));
        assert.deepEqual(c.listTexts('friends-list'), [known, added]);
        assert.deepEqual(c.listTexts('room-friends-list'), [known, added]);
        assert.equal(c.$('add-friend-input').value, '');
        assert.deepEqual(c.socket.sent('add-friend-request'), [[{ targetUserId: added }]]);
        assert.equal(c.status(), statusBefore, 'saved, but not yet said to be notified');
        c.socket.answer('add-friend-request', { ok: true });
        await c.settle();
        assert.equal(c.status(), 'Contact Saved & Notified');
      } else {
        assert.deepEqual(c.state('friends'), [known]);
        assert.equal(c.stored(FRIENDS_KEY), JSON.stringify([known]));
        assert.equal(c.$('add-friend-input').value, typed, 'the field keeps its text');
        assert.deepEqual(c.socket.sent('add-friend-request'), []);
        assert.equal(c.status(), statusBefore);
      }
      assert.ok(!c.$('add-friend-box').classList.contains('hidden'), 'the setup form stays open');
      c.close();
    });
  }
});

test('the room form saves by the same rule and closes whatever the outcome', async () => {
  const c = await startClient({ storage: { [ID_KEY]: 'M-OWN01' } });
  c.socket.online();
  c.click('room-show-add-friend');
  assert.ok(!c.$('room-add-friend-box').classList.contains('hidden'));
  c.type('room-add-friend-input', 'm-own01');
  c.click('room-add-friend-btn');
  assert.ok(c.$('room-add-friend-box').classList.contains('hidden'), 'closed after a refusal');
  assert.equal(c.$('room-add-friend-input').value, 'm-own01', 'refused text still there');
  assert.deepEqual(c.state('friends'), []);

  c.click('room-show-add-friend');
  c.type('room-add-friend-input', ' m-new01');
  c.click('room-add-friend-btn');
  assert.ok(c.$('room-add-friend-box').classList.contains('hidden'));
  assert.deepEqual(c.state('friends'), ['M-NEW01']);
  assert.deepEqual(c.socket.sent('add-friend-request'), [[{ targetUserId: 'M-NEW01' }]]);
  c.close();
});

test('removing a contact drops it from both lists and storage, silently', async () => {
  const c = await startClient({
    storage: { [ID_KEY]: 'M-OWN01', [FRIENDS_KEY]: JSON.stringify(['M-AAAAA', 'M-BBBBB', 'M-CCCCC']) },
  });
  c.socket.online();
  const row = [...c.$('friends-list').children].find((r) => r.firstElementChild.textContent === 'M-BBBBB');
  c.click(row.querySelector('.remove'));
  assert.deepEqual(c.state('friends'), ['M-AAAAA', 'M-CCCCC']);
  assert.equal(c.stored(FRIENDS_KEY), JSON.stringify(['M-AAAAA', 'M-CCCCC']));
  assert.deepEqual(c.listTexts('friends-list'), ['M-AAAAA', 'M-CCCCC']);
  assert.deepEqual(c.listTexts('room-friends-list'), ['M-AAAAA', 'M-CCCCC']);
  assert.equal(c.status(), 'Online.');
  assert.deepEqual(c.socket.emitted.map((e) => e[0]), ['register-user']);
  c.close();
});

test('being added by a member of the room: the identifier is taken exactly as sent, once, marked', async (t) => {
  const own = 'M-OWN01';
  const cases = [
    // [newFriendId, appended?]
    ['M-NEW01', true],
    ['m-lower', true],
    [' M-SPACE ', true],
    [own, true],
    ['<img src=x>', true],
    ['M-KNOWN', false],
  ];
  for (const [id, appended] of cases) {
    await t.test(JSON.stringify(id), async () => {
      const c = await startClient({ storage: { [ID_KEY]: own, [FRIENDS_KEY]: '["M-KNOWN"]' } });
      c.socket.online();
      c.socket.fire('room-update', { members: [{ userId: own }, { userId: id }] });
      c.socket.fire('friend-added-notify', { newFriendId: id });
      await afterNotices();
      if (appended) {
        assert.deepEqual(c.state('friends'), ['M-KNOWN', id]);
        assert.equal(c.stored(FRIENDS_KEY), JSON.stringify(['M-KNOWN', id]));
        assert.equal(c.stored(ADDED_BY_THEM_KEY), JSON.stringify([id]));
        assert.deepEqual(c.listTexts('friends-list'), ['M-KNOWN', id]);
        const marks = [...c.$('friends-list').children].map((row) => row.querySelector('.contact-origin')?.textContent ?? null);
        assert.deepEqual(marks, [null, 'added you']);
        assert.equal(c.status(), `${id} added you!`);
        // Removed and brought back by Undo, the contact is still marked as added by them.
        c.click(c.$('friends-list').lastElementChild.querySelector('.remove'));
        c.click('undo-btn');
        assert.equal(c.stored(ADDED_BY_THEM_KEY), JSON.stringify([id]));
      } else {
        assert.deepEqual(c.state('friends'), ['M-KNOWN']);
        assert.equal(c.status(), 'Online.');
      }
      assert.deepEqual(c.socket.sent('add-friend-request'), [], 'nothing is sent back');
      c.close();
    });
  }
});

test('contact notices from strangers: requests kept in memory only, a few per sender, the newest few shown', async () => {
  const c = await startClient({ storage: { [ID_KEY]: 'M-OWN01', [FRIENDS_KEY]: '["M-KNOWN"]' } });
  c.socket.online();
  const before = { friends: c.stored(FRIENDS_KEY), keys: c.stored('Moravel_keys') };
  const redraws = [];
  new c.window.MutationObserver((records) => redraws.push(records)).observe(c.$('friends-list'), { childList: true });
  for (let i = 0; i < 2000; i += 1) {
    c.socket.fire('friend-added-notify', { newFriendId: `M-S${String(i).padStart(4, '0')}`, senderPublicKey: 'KEY' });
  }
  await afterNotices();
  const requests = c.listTexts('contact-requests');
  assert.equal(requests.length, 20);
  assert.equal(requests.at(-1), 'M-S1999', 'the newest requests stay');
  assert.deepEqual(c.listTexts('room-contact-requests'), requests);
  assert.ok(redraws.length <= 2, `${redraws.length} redraws for 2000 notices`);
  assert.deepEqual(c.state('friends'), ['M-KNOWN']);
  assert.deepEqual({ friends: c.stored(FRIENDS_KEY), keys: c.stored('Moravel_keys') }, before, 'nothing stored before an answer');

  const row = (id) => [...c.$('contact-requests').children].find((r) => r.firstElementChild.textContent === id);
  c.click(row('M-S1999').querySelector('.accept'));
  assert.deepEqual(c.state('friends'), ['M-KNOWN', 'M-S1999']);
  assert.equal(c.stored(ADDED_BY_THEM_KEY), JSON.stringify(['M-S1999']));
  assert.equal(c.listTexts('contact-requests').includes('M-S1999'), false);
  c.click(row('M-S1998').querySelector('.remove'));
  assert.equal(c.listTexts('contact-requests').includes('M-S1998'), false);
  assert.deepEqual(c.state('friends'), ['M-KNOWN', 'M-S1999'], 'an ignored request keeps nothing');

  // The same sender over and over: heeded a few times a minute, no more.
  for (let i = 0; i < 10; i += 1) {
    c.socket.fire('friend-added-notify', { newFriendId: 'M-AGAIN' });
    await afterNotices();
    const shown = c.listTexts('contact-requests').includes('M-AGAIN');
    if (shown) c.click(row('M-AGAIN').querySelector('.remove'));
    assert.equal(shown, i < 3, `notice ${i + 1} of the same minute`);
  }
  c.close();
});

test('a damaged stored contact list keeps its text entries and start-up goes on', async (t) => {
  const cases = [
    ['not json at all', []],
    ['{"M-AAAAA": true}', []],
    ['42', []],
    ['null', []],
    ['"M-AAAAA"', []],
    ['["M-AAAAA", 5, null, {"id": "M-X"}, ["M-Y"], "M-BBBBB"]', ['M-AAAAA', 'M-BBBBB']],
  ];
  for (const [stored, kept] of cases) {
    await t.test(stored, async () => {
      const c = await startClient({ storage: { [ID_KEY]: 'M-OWN01', [FRIENDS_KEY]: stored } });
      assert.deepEqual(c.state('friends'), kept);
      assert.deepEqual(c.listTexts('friends-list'), kept.length ? kept : ['No contacts.']);
      assert.equal(c.status(), 'Connecting...');
      assert.ok(c.socket.options, 'the signalling connection was started');
      c.type('add-friend-input', 'm-next1');
      c.click('add-friend-btn');
      assert.equal(c.stored(FRIENDS_KEY), JSON.stringify([...kept, 'M-NEXT1']), 'rewritten clean');
      c.close();
    });
  }
});

test('with local storage unusable the client works in memory', async () => {
  const c = await startClient({ brokenStorage: true, random: () => 0.5 });
  assert.equal(c.state('myUserId'), 'M-I');
  assert.equal(c.status(), 'Connecting...');
  c.socket.online();
  assert.deepEqual(c.socket.sent('register-user'), [[{ userId: 'M-I' }]]);
  c.type('add-friend-input', 'm-abc12');
  c.click('add-friend-btn');
  c.socket.fire('room-update', { members: [{ userId: 'M-XYZ' }] });
  c.socket.fire('friend-added-notify', { newFriendId: 'M-XYZ' });
  await afterNotices();
  assert.deepEqual(c.state('friends'), ['M-ABC12', 'M-XYZ']);
  assert.deepEqual(c.listTexts('friends-list'), ['M-ABC12', 'M-XYZ']);
  assert.deepEqual(c.errors, []);
  c.close();
});
