'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startClient } = require('./client-harness');

const OWN = 'M-OWN01';

// A started page; online unless told otherwise (requests are refused while offline).
async function client(friends = [], { online = true } = {}) {
  const c = await startClient({ storage: { Moravel_user_id: OWN, Moravel_friends: JSON.stringify(friends) } });
  if (online) c.socket.online();
  return c;
}

const isHidden = (c, id) => c.$(id).classList.contains('hidden');

test('the page at start: setup screen, closed dialog and forms, texts of the load state', async () => {
  const c = await client([], { online: false });
  assert.ok(!isHidden(c, 'setup-view'));
  assert.ok(isHidden(c, 'connected-view'));
  assert.ok(!c.$('invite-modal').classList.contains('active'));
  assert.ok(isHidden(c, 'add-friend-box'));
  assert.ok(isHidden(c, 'room-add-friend-box'));
  assert.equal(c.$('active-room-id-text').textContent, '...');
  assert.equal(c.$('inviter-id-text').textContent, '...');
  assert.equal(c.$('member-list').children.length, 0);
  assert.equal(c.$('chat-history').children.length, 0);
  assert.equal(c.$('join-room-input').maxLength, 6);
  assert.ok(c.$('file-input').multiple);
  assert.equal(c.doc.querySelectorAll('script:not([src])').length, 1, 'only the test-injected script is inline');
  assert.equal(c.doc.querySelectorAll('[onclick],[onload],[onchange],[oninput],[onkeydown]').length, 0);
  c.close();
});

test('the page: head order, and every element with its classes, text, placeholder and icon', async () => {
  const c = await client([], { online: false });
  const head = [...c.doc.head.querySelectorAll('link, script')].map((e) => e.getAttribute('href') || e.getAttribute('src'));
  assert.deepEqual(head, [
    'fonts/fontawesome/css/fontawesome.min.css',
    'fonts/fontawesome/css/solid.min.css',
    'fonts/montserrat/latin-400.css',
    'fonts/montserrat/latin-500.css',
    'fonts/montserrat/latin-600.css',
    'fonts/montserrat/latin-700.css',
    'socket.io.min.js',
    'styles.css',
  ]);
  assert.equal(c.doc.title, 'Moravel');
  assert.equal(c.doc.documentElement.lang, 'en');
  const bodyScripts = [...c.doc.body.querySelectorAll('script[src]')];
  assert.deepEqual(bodyScripts.map((e) => [e.getAttribute('src'), e.type]), [['js/main.js', 'module']]);

  const elements = [
    // [id, classes, text or placeholder, icon]
    ['invite-modal', 'modal-overlay', null, null],
    ['inviter-id-text', '', '...', null],
    ['accept-invite-btn', 'btn-pro primary', 'Accept', null],
    ['decline-invite-btn', 'btn-pro danger', 'Decline', null],
    ['status-dot', 'fa-solid fa-circle', '', null],
    ['status-message', '', 'Connecting...', null],
    ['setup-view', 'view-grid', null, null],
    ['my-user-id-text', '', OWN, null],
    ['copy-my-id-btn', 'btn-icon', '', 'fa-copy'],
    ['show-add-friend', 'btn-icon', '', 'fa-plus'],
    ['add-friend-box', 'add-friend-form hidden', null, null],
    ['add-friend-input', '', 'Paste User ID...', null],
    ['add-friend-btn', 'btn-pro primary', 'Save', null],
    ['friends-list', 'list-container', null, null],
    ['create-room-btn', 'btn-pro primary large', 'Start New Session', null],
    ['join-room-input', '', 'Enter 6-digit room code', null],
    ['join-room-btn', 'btn-pro', 'Join Now', null],
    ['connected-view', 'view-grid hidden', null, null],
    ['active-room-id-text', '', '...', null],
    ['room-show-add-friend', 'btn-icon', '', 'fa-user-plus'],
    ['room-add-friend-box', 'add-friend-form hidden', null, null],
    ['room-add-friend-input', '', 'User ID...', null],
    ['room-add-friend-btn', 'btn-pro primary', 'Save', null],
    ['room-friends-list', 'list-container', null, null],
    ['member-list', 'list-container', '', null],
    ['end-session-btn', 'btn-pro danger full', 'Leave Session', null],
    ['chat-history', 'chat-history', '', null],
    ['new-messages-marker', 'btn-pro new-messages-marker hidden', 'New messages', 'fa-arrow-down'],
    ['select-file-btn', 'btn-icon-large', '', 'fa-paperclip'],
    ['chat-input', '', 'Type a message or share a file...', null],
    ['send-message-btn', 'btn-icon-large', '', 'fa-paper-plane'],
    ['undo-bar', 'undo-bar hidden', null, null],
    ['undo-btn', 'btn-pro primary', 'Undo', null],
  ];
  for (const [id, classes, text, icon] of elements) {
    const el = c.$(id);
    assert.ok(el, `#${id} exists`);
    assert.equal(el.className, classes, `#${id} classes`);
    const typed = el.tagName === 'INPUT' || el.tagName === 'TEXTAREA';
    if (text !== null) assert.equal(typed ? el.placeholder : el.textContent.trim(), text, `#${id} text`);
    if (icon) assert.equal(el.querySelector('i').className, `fa-solid ${icon}`, `#${id} icon`);
  }
  const texts = c.doc.body.textContent.replace(/\s+/g, ' ');
  for (const text of ['Incoming Invite', '... wants to connect.', 'Moraveltarnwick', 'My Unique ID', 'Contacts',
    'Create Group Room', 'Start a secure private session and invite multiple peers.', 'Join via Code',
    'Active Room ID', 'Invite Contacts', 'In this Room']) {
    assert.ok(texts.includes(text), text);
  }
  c.close();
});

test('the join code is sent only when six UTF-16 units remain after trimming, case kept', async (t) => {
  const cases = [
    // sent
    ['123456', '123456'],
    ['  aBc1Z9 ', 'aBc1Z9'],
    ['\tabcdef\n', 'abcdef'],
    ['\u{1F600}\u{1F600}\u{1F600}', '\u{1F600}\u{1F600}\u{1F600}'],
    ['12 345', '12 345'],
    // not sent
    ['12345', null],
    [' 12345 ', null],
    ['1234567', null],
    ['\u{1F600}\u{1F600}\u{1F600}7', null],
    ['      ', null],
  ];
  for (const [typed, sent] of cases) {
    await t.test(JSON.stringify(typed), async () => {
      const c = await client();
      c.type('join-room-input', typed);
      c.click('join-room-btn');
      c.click('join-room-btn');
      assert.deepEqual(c.socket.sent('join-room'), sent === null ? [] : [[sent], [sent]], 'each click sends again');
      assert.ok(!isHidden(c, 'setup-view'), 'nothing changes until the room is joined');
      c.close();
    });
  }
});

test('"Start New Session" sends create-room on every click; each room-joined shows its code', async () => {
  const c = await client(['M-AAAAA']);
  c.click('create-room-btn');
  c.click('create-room-btn');
  assert.deepEqual(c.socket.emitted.filter((e) => e[0] === 'create-room').map((e) => e.length), [1, 1]);
  assert.ok(!isHidden(c, 'setup-view'));
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  assert.ok(isHidden(c, 'setup-view'));
  assert.ok(!isHidden(c, 'connected-view'));
  assert.equal(c.$('active-room-id-text').textContent, 'ROOM01');
  assert.equal(c.state('currentRoomId'), 'ROOM01');
  c.$('chat-history').appendChild(c.doc.createElement('div'));
  c.socket.fire('room-joined', { roomCode: 'ROOM02' });
  assert.equal(c.$('active-room-id-text').textContent, 'ROOM02');
  assert.equal(c.state('currentRoomId'), 'ROOM02');
  assert.ok(!isHidden(c, 'connected-view'));
  assert.equal(c.$('chat-history').children.length, 1, 'the chat history stays');
  c.close();
});

test('room-update: member rows in order with own dot green, and the room contact list leaves members out', async () => {
  const c = await client(['M-AAAAA', 'M-BBBBB', 'M-CCCCC']);
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  c.socket.fire('room-update', { members: [{ userId: 'M-BBBBB' }, { userId: OWN, extra: 1 }, { userId: 'm-ccccc' }] });
  const rows = [...c.$('member-list').children];
  assert.deepEqual(rows.map((r) => r.className), ['member-item', 'member-item', 'member-item']);
  assert.deepEqual(rows.map((r) => r.firstElementChild.textContent), [' M-BBBBB', ` ${OWN}`, ' m-ccccc']);
  assert.deepEqual(rows.map((r) => r.querySelector('span > i.fa-solid.fa-circle').style.color),
    ['var(--primary)', 'var(--success)', 'var(--primary)']);
  assert.deepEqual(c.listTexts('room-friends-list'), ['M-AAAAA', 'M-CCCCC'], 'exact, case-sensitive match');
  assert.deepEqual(c.listTexts('friends-list'), ['M-AAAAA', 'M-BBBBB', 'M-CCCCC']);

  c.socket.fire('room-update', { members: [{ userId: OWN }, { userId: 'M-AAAAA' }, { userId: 'M-CCCCC' }] });
  assert.deepEqual(c.listTexts('room-friends-list'), ['M-BBBBB'], 'a contact who left comes back');
  c.socket.fire('room-update', { members: [{ userId: 'M-AAAAA' }, { userId: 'M-BBBBB' }, { userId: 'M-CCCCC' }] });
  assert.deepEqual(c.listTexts('room-friends-list'), ['No contacts.']);
  assert.deepEqual(c.listTexts('friends-list'), ['M-AAAAA', 'M-BBBBB', 'M-CCCCC']);
  c.socket.fire('room-update', { members: [] });
  assert.equal(c.$('member-list').children.length, 0, 'an empty list shows nothing');
  assert.equal(c.$('member-list').textContent, '');
  assert.deepEqual(c.listTexts('room-friends-list'), ['M-AAAAA', 'M-BBBBB', 'M-CCCCC']);
  c.close();
});

test('contact rows: invite in both lists, remove only in the setup list; empty text', async () => {
  const c = await client(['M-AAAAA']);
  const setupRow = c.$('friends-list').firstElementChild;
  const roomRow = c.$('room-friends-list').firstElementChild;
  const buttons = (row) => [...row.querySelectorAll('button')].map((b) => [b.className, b.title,
    b.firstElementChild.className]);
  assert.deepEqual(buttons(setupRow), [['btn-icon invite', 'Invite', 'fa-solid fa-plus'],
    ['btn-icon rename', 'Rename', 'fa-solid fa-pen'], ['btn-icon remove', 'Remove', 'fa-solid fa-trash']]);
  assert.deepEqual(buttons(roomRow), [['btn-icon invite', 'Invite', 'fa-solid fa-plus']]);
  c.click(setupRow.querySelector('.remove'));
  const empty = c.$('friends-list').firstElementChild;
  assert.equal(empty.tagName, 'P');
  assert.equal(empty.textContent, 'No contacts.');
  assert.equal(empty.style.textAlign, 'center');
  assert.equal(empty.style.opacity, '0.5');
  assert.equal(empty.style.fontSize, '11px');
  assert.equal(empty.style.padding, '10px');
  c.close();
});

test('an invite button reads the room code when clicked and sets the status', async () => {
  const c = await client(['M-AAAAA']);
  const setupInvite = c.$('friends-list').querySelector('.invite');
  c.click(setupInvite);
  c.socket.answer('send-invite', { ok: true });
  await c.settle();
  assert.equal(c.status(), 'Invite sent to M-AAAAA');
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  // A button built before the room was joined still sends the current code.
  c.click(setupInvite);
  c.click(c.$('room-friends-list').querySelector('.invite'));
  assert.deepEqual(c.socket.sent('send-invite'), [
    [{ targetUserId: 'M-AAAAA', roomCode: null }],
    [{ targetUserId: 'M-AAAAA', roomCode: 'ROOM01' }],
    [{ targetUserId: 'M-AAAAA', roomCode: 'ROOM01' }],
  ]);
  c.close();
});

test('invitation dialog: opens, the latest invitation replaces the shown one, Accept and Decline', async () => {
  const c = await client();
  const modal = c.$('invite-modal');
  c.socket.fire('receive-invite', { fromUserId: 'M-FIRST', roomCode: 'AAAAAA' });
  assert.ok(modal.classList.contains('active'));
  assert.equal(c.$('inviter-id-text').textContent, 'M-FIRST');
  c.socket.fire('receive-invite', { fromUserId: 'M-SECND', roomCode: 'BBBBBB' });
  assert.ok(modal.classList.contains('active'), 'stays open');
  assert.equal(c.$('inviter-id-text').textContent, 'M-SECND');
  assert.equal(modal.getAttribute('data-room'), 'BBBBBB');
  c.click('accept-invite-btn');
  assert.deepEqual(c.socket.sent('join-room'), [['BBBBBB']]);
  assert.ok(!modal.classList.contains('active'));

  c.socket.fire('receive-invite', { fromUserId: 'M-THIRD', roomCode: null });
  assert.equal(modal.getAttribute('data-room'), 'null');
  const emitted = c.socket.emitted.length;
  c.click('decline-invite-btn');
  assert.ok(!modal.classList.contains('active'));
  assert.equal(c.socket.emitted.length, emitted, 'Decline sends nothing');

  c.socket.fire('receive-invite', { fromUserId: 'M-THIRD', roomCode: null });
  c.click('accept-invite-btn');
  assert.deepEqual(c.socket.sent('join-room'), [['BBBBBB'], ['null']], 'a null code is sent as text');
  c.close();
});

test('markup characters in identifiers are shown literally everywhere', async () => {
  const evil = '<img src=x onerror="alert(1)">&amp;<b>';
  const c = await client([evil]);
  c.socket.fire('friend-added-notify', { newFriendId: `${evil}2` });
  c.socket.fire('room-joined', { roomCode: '<i>R</i>' });
  c.socket.fire('room-update', { members: [{ userId: evil }, { userId: '<u>m</u>' }] });
  c.socket.fire('receive-invite', { fromUserId: '<script>x</script>', roomCode: '<b>' });
  // Contact notices are handled together a moment after they arrive; a stranger's only asks.
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(c.listTexts('friends-list'), [evil]);
  assert.deepEqual(c.listTexts('contact-requests'), [`${evil}2`]);
  assert.deepEqual(c.listTexts('room-friends-list'), ['No contacts.']);
  assert.deepEqual([...c.$('member-list').children].map((r) => r.firstElementChild.textContent), [` ${evil}`, ' <u>m</u>']);
  assert.equal(c.$('active-room-id-text').textContent, '<i>R</i>');
  assert.equal(c.$('inviter-id-text').textContent, '<script>x</script>');
  for (const tag of ['img', 'b', 'u', 'script', 'i:not(.fa-solid)']) {
    assert.equal(c.doc.querySelectorAll(`.app-shell ${tag}, #invite-modal ${tag}`).length, 0, `no <${tag}>`);
  }
  c.close();
});

test('copy, toggles and the status line', async (t) => {
  await t.test('copy asks the clipboard and says "Copied!" without waiting, even when refused', async () => {
    const c = await client();
    const copied = [];
    Object.defineProperty(c.window.navigator, 'clipboard', {
      value: { writeText: (text) => { copied.push(text); return Promise.reject(new Error('denied')); } },
    });
    c.click('copy-my-id-btn');
    assert.deepEqual(copied, [OWN]);
    assert.equal(c.status(), 'Copied!');
    c.close();
  });
  await t.test('copy without any clipboard still says "Copied!"', async () => {
    const c = await client();
    c.click('copy-my-id-btn');
    assert.equal(c.status(), 'Copied!');
    assert.deepEqual(c.errors, []);
    c.close();
  });
  await t.test('the add toggles open and close their forms', async () => {
    const c = await client();
    for (const [toggle, box] of [['show-add-friend', 'add-friend-box'], ['room-show-add-friend', 'room-add-friend-box']]) {
      c.click(toggle);
      assert.ok(!isHidden(c, box));
      c.click(toggle);
      assert.ok(isHidden(c, box));
    }
    c.close();
  });
});

test("names: the user's own name is kept within its bound; a contact's given name shows wherever they are shown", async () => {
  const c = await client(['M-AAAAA']);
  const nameInput = c.$('display-name-input');
  const enter = (input) => input.dispatchEvent(new c.window.KeyboardEvent('keydown', { key: 'Enter' }));
  c.type('display-name-input', '  Ann Example  ');
  enter(nameInput);
  assert.equal(c.stored('Moravel_display_name'), 'Ann Example');
  assert.equal(nameInput.value, 'Ann Example');
  c.type('display-name-input', 'x'.repeat(41));
  enter(nameInput);
  assert.equal(nameInput.getAttribute('aria-invalid'), 'true', 'too long: refused');
  assert.equal(c.stored('Moravel_display_name'), 'Ann Example');

  const rename = () => {
    c.click(c.$('friends-list').querySelector('.rename'));
    return c.$('friends-list').querySelector('.rename-input');
  };
  let input = rename();
  input.value = 'Anna <b>';
  enter(input);
  const label = () => c.$('friends-list').firstElementChild.firstElementChild;
  assert.equal(label().textContent, 'Anna <b> M-AAAAA');
  assert.equal(label().title, 'M-AAAAA');
  assert.equal(label().querySelector('.person-id').textContent, 'M-AAAAA');
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  c.socket.fire('room-update', { members: [{ userId: OWN }, { userId: 'M-AAAAA', peerId: 'a' }] });
  assert.equal(c.$('member-list').lastElementChild.querySelector('.member-name').textContent, 'Anna <b> M-AAAAA');

  input = rename();
  assert.equal(input.value, 'Anna <b>');
  input.value = 'Not this';
  input.dispatchEvent(new c.window.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(label().textContent, 'Anna <b> M-AAAAA', 'Escape keeps the name');
  input = rename();
  input.value = '';
  enter(input);
  assert.equal(label().textContent, 'M-AAAAA', 'an empty name shows the identifier again');
  c.close();
});

test('no dead ends: a wrong room code is named beside its field; the invitation names its room; the room code can be copied', async () => {
  const c = await client();
  c.type('join-room-input', 'ABC12');
  c.click('join-room-btn');
  assert.equal(c.$('join-room-error').textContent, 'A room code has 6 characters');
  assert.deepEqual(c.socket.sent('join-room'), []);
  c.type('join-room-input', ' ABC123 ');
  c.click('join-room-btn');
  assert.equal(c.$('join-room-error').textContent, '');
  assert.deepEqual(c.socket.sent('join-room'), [['ABC123']]);

  c.socket.fire('receive-invite', { fromUserId: 'M-FIRST', roomCode: 'QWE<9>' });
  assert.equal(c.$('invite-room-code-text').textContent, 'QWE<9>');
  c.click('decline-invite-btn');

  const copied = [];
  Object.defineProperty(c.window.navigator, 'clipboard', { value: { writeText: async (t) => { copied.push(t); } } });
  c.socket.fire('room-joined', { roomCode: 'ROOM01' });
  c.click('copy-room-code-btn');
  assert.deepEqual(copied, ['ROOM01']);
  assert.equal(c.status(), 'Room code copied');
  c.close();
});
