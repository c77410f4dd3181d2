'use strict';
// For comparison only: the same signalling events on the npm socket.io server, written the
// plain way. Prints "listening on http://HOST:PORT" like moravel-signal.
const http = require('node:http');
const crypto = require('node:crypto');
const { Server } = require('socket.io');

const portArg = process.argv.indexOf('--port');
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;
const ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';

const httpServer = http.createServer();
const io = new Server(httpServer, { cors: { origin: '*' } });
const rooms = new Map(); // code -> Set of socket ids, in join order
const roomOf = new Map(); // socket id -> code
const socketOfUser = new Map();
const userOfSocket = new Map();

function newCode() {
  let code;
  do {
    code = Array.from(crypto.randomBytes(6), (b) => ALPHABET[b % ALPHABET.length]).join('');
  } while (rooms.has(code));
  return code;
}

function roomUpdate(code) {
  const members = [...(rooms.get(code) || [])].map((id) => ({ userId: userOfSocket.get(id) ?? null }));
  io.to(code).emit('room-update', { members });
}

function leave(socket) {
  const code = roomOf.get(socket.id);
  if (!code) return;
  roomOf.delete(socket.id);
  socket.leave(code);
  const set = rooms.get(code);
  set.delete(socket.id);
  if (set.size === 0) { rooms.delete(code); return; }
  io.to(code).emit('peer-left', { peerId: socket.id });
  roomUpdate(code);
}

function join(socket, code) {
  socket.to(code).emit('peer-joined', { peerId: socket.id });
  rooms.get(code).add(socket.id);
  roomOf.set(socket.id, code);
  socket.join(code);
  socket.emit('room-joined', { roomCode: code });
  roomUpdate(code);
}

io.on('connection', (socket) => {
  socket.on('register-user', (arg) => {
    if (!arg || typeof arg.userId !== 'string') return;
    socketOfUser.set(arg.userId, socket.id);
    userOfSocket.set(socket.id, arg.userId);
    if (roomOf.has(socket.id)) roomUpdate(roomOf.get(socket.id));
  });
  socket.on('create-room', () => {
    leave(socket);
    const code = newCode();
    rooms.set(code, new Set());
    join(socket, code);
  });
  socket.on('join-room', (raw) => {
    if (typeof raw !== 'string') return;
    const code = raw.trim().toUpperCase();
    if (!rooms.has(code) || roomOf.get(socket.id) === code) return;
    leave(socket);
    join(socket, code);
  });
  for (const [event, field, out] of [['offer', 'offer', 'offer-received'], ['answer', 'answer', 'answer-received'], ['ice-candidate', 'candidate', 'ice-candidate-received']]) {
    socket.on(event, (arg) => {
      if (!arg || typeof arg.target !== 'string' || typeof arg[field] !== 'object') return;
      const code = roomOf.get(socket.id);
      if (!code || roomOf.get(arg.target) !== code) return;
      io.to(arg.target).emit(out, { from: socket.id, [field]: arg[field] });
    });
  }
  for (const [event, out] of [['send-invite', 'receive-invite'], ['add-friend-request', 'friend-added-notify']]) {
    socket.on(event, (arg) => {
      const from = userOfSocket.get(socket.id);
      const target = arg && socketOfUser.get(arg.targetUserId);
      if (!from || !target) return;
      io.to(target).emit(out, out === 'receive-invite' ? { fromUserId: from, roomCode: arg.roomCode } : { newFriendId: from });
    });
  }
  socket.on('disconnect', () => {
    leave(socket);
    const user = userOfSocket.get(socket.id);
    userOfSocket.delete(socket.id);
    if (user && socketOfUser.get(user) === socket.id) socketOfUser.delete(user);
  });
});

httpServer.listen(port, '127.0.0.1', () => {
  console.log(`listening on http://127.0.0.1:${httpServer.address().port}`);
});
process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
