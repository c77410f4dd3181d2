/*
 * Carries Socket.IO packets between Engine.IO sessions and the namespace handlers. An incoming
 * message pays a rate limit, then reaches its handler either as scanned text or through the
 * decoder and onPacket, which picks the socket by namespace. A joined socket sits in two maps, its
 * client's and its namespace's, and connect and disconnect change both together. Sockets hold
 * their client weakly, so their sends do nothing once it is gone.
 */
#include "socketio/server.h"

#include <array>

#include "base/random.h"

namespace moravel::sio {

void Socket::emit(Json args, std::vector<std::string> attachments) {
  auto client = client_.lock();
  if (!client) return;
  Packet packet;
  packet.type = attachments.empty() ? PacketType::Event : PacketType::BinaryEvent;
  packet.nsp = nsp_.name();
  packet.data = std::move(args);
  packet.attachments = attachments.size();
  client->send(packet, attachments);
}

void Socket::ack(std::uint64_t id, Json args, std::vector<std::string> attachments) {
  auto client = client_.lock();
  if (!client) return;
  Packet packet;
  packet.type = attachments.empty() ? PacketType::Ack : PacketType::BinaryAck;
  packet.nsp = nsp_.name();
  packet.id = id;
  packet.data = std::move(args);
  packet.attachments = attachments.size();
  client->send(packet, attachments);
}

// Writes the packet text by hand: with namespace /chat, event msg and argument {"a":1} the peer
// gets 2/chat,["msg",{"a":1}], and in the root namespace 2["msg",{"a":1}]. The comma after the
// name is written regardless, so argument must add up to one complete JSON value.
void Socket::emitText(std::string_view event, std::span<const std::string_view> argument) {
  auto client = client_.lock();
  if (!client) return;
  constexpr std::size_t kMaxArgumentParts = 8;
  if (argument.size() > kMaxArgumentParts) return;
  std::array<std::string_view, kMaxArgumentParts + 6> parts;
  std::size_t n = 0;
  parts[n++] = "2";
  if (nsp_.name() != "/") {
    parts[n++] = nsp_.name();
    parts[n++] = ",";
  }
  parts[n++] = "[\"";
  parts[n++] = event;
  parts[n++] = "\",";
  for (auto part : argument) parts[n++] = part;
  parts[n++] = "]";
  client->sendText({parts.data(), n});
}

std::string Socket::remoteAddress() const {
  auto client = client_.lock();
  return client ? client->remoteAddress() : std::string();
}

void Socket::closeConnection(const std::string& reason) {
  if (auto client = client_.lock()) client->fail(reason);
}

void Socket::offend(const std::string& what) {
  if (auto client = client_.lock()) client->offend(what);
}

Namespace& Server::addNamespace(const std::string& name, NamespaceHandler& handler) {
  // The map holds pointers, so a returned reference stays good while other names are added. Adding
  // the same name again destroys the earlier Namespace, which its sockets refer to by plain
  // reference.
  auto& slot = namespaces_[name];
  slot = std::make_unique<Namespace>(name, handler);
  return *slot;
}

Namespace* Server::findNamespace(const std::string& name) {
  auto it = namespaces_.find(name);
  return it == namespaces_.end() ? nullptr : it->second.get();
}

void Server::onConnection(std::shared_ptr<eio::Session> session) {
  auto client = std::make_shared<Client>(io_, *this, std::move(session));
  client->start(settings_.connectTimeout);
}

Client::Client(boost::asio::io_context& io, Server& server, std::shared_ptr<eio::Session> session)
    : server_(server),
      session_(std::move(session)),
      decoder_(server.settings().maxPayload),
      messages_(server.settings().messageLimit.bucket(base::TokenBucket::Clock::now())),
      offences_(server.settings().offenceLimit.bucket(base::TokenBucket::Clock::now())),
      connectTimer_(io) {}

void Client::start(std::chrono::milliseconds connectTimeout) {
  // The session's handlers keep this client alive until the session closes.
  auto self = shared_from_this();
  session_->setHandlers([self](std::string_view data, bool binary) { self->onData(data, binary); },
                        [self](const std::string&) { self->onClose(); });
  std::weak_ptr<Client> weak = self;
  connectTimer_.expires_after(connectTimeout);
  connectTimer_.async_wait([weak](boost::system::error_code ec) {
    auto client = weak.lock();
    // ec is set when connect or onClose cancels the timer. The sockets_ check covers a join that
    // came when this handler was already queued and could no longer be cancelled.
    if (ec || !client || !client->sockets_.empty()) return;
    client->session_->close("no namespace joined in time");
  });
}

void Client::send(const Packet& packet, const std::vector<std::string>& attachments) {
  // The peer matches attachments to the packet by order and count, so they follow its text at
  // once, in sequence.
  session_->send(encodePacket(packet), false);
  for (const auto& bytes : attachments) session_->send(bytes, true);
}

void Client::onData(std::string_view data, bool binary) {
  // Each message costs one token, attachments included: an event with three attachments takes
  // four. A message over the limit is dropped undecoded and counts as an offence.
  if (!messages_.take(base::TokenBucket::Clock::now())) return offend("message rate");
  if (!binary && offerEventText(data)) return;
  const auto status = binary ? decoder_.addBinary(std::string(data)) : decoder_.addText(data);
  if (status == Decoder::Status::Error) {
    fail("parse error");
  } else if (status == Decoder::Status::Ignored) {
    offend("malformed event");
  } else if (status == Decoder::Status::Ready) {
    onPacket(decoder_.take());
  }
}

void Client::offend(const std::string& what) {
  if (!offences_.take(base::TokenBucket::Clock::now())) fail("repeated offences, last: " + what);
}

// The quick way for events: the JSON is checked in one pass and handed over as text.
bool Client::offerEventText(std::string_view text) {
  // While attachments are awaited, text must reach the decoder, which holds the half-built packet.
  if (decoder_.collecting() || text.empty() || text[0] != '2') return false;
  std::size_t dataStart = 0;
  const auto header = decodeHeader(text, dataStart);
  if (!header || header->id) return false;
  auto it = sockets_.find(header->nsp);
  if (it == sockets_.end()) return false;
  thread_local std::vector<base::JsonToken> tape;
  const std::string_view data = text.substr(dataStart);
  if (!base::scanJson(data, tape,
                      {.maxDepth = kMaxJsonDepth,
                       .maxMembers = kMaxJsonMembers,
                       .maxStringBytes = kMaxJsonStringBytes})
           .ok)
    return false;
  const base::JsonView args(data, tape, 0);
  std::string_view name;
  if (!args.is(base::JsonToken::Kind::Array) || !args.at(0).plainString(name)) return false;
  // This copy keeps the socket alive if the handler's work leads to disconnect, which drops both
  // maps' pointers. A handler that returns false must not have acted yet, as the same event is
  // then decoded and comes to onEvent.
  auto socket = it->second;
  return socket->nsp().handler().onEventText(*socket, EventText{name, args});
}

void Client::onPacket(Message message) {
  Packet& packet = message.packet;
  auto it = sockets_.find(packet.nsp);
  if (it == sockets_.end()) {
    if (packet.type == PacketType::Connect) {
      connect(packet.nsp, packet.data ? *packet.data : Json::object());
    } else {
      fail("packet for a namespace not joined");
    }
    return;
  }
  auto socket = it->second;
  switch (packet.type) {
    case PacketType::Event:
    case PacketType::BinaryEvent:
      socket->nsp().handler().onEvent(*socket, message);
      break;
    case PacketType::Ack:
    case PacketType::BinaryAck:
      // This server asks for no acknowledgements, so there is nothing to match.
      break;
    case PacketType::Disconnect:
      disconnect(packet.nsp);
      break;
    case PacketType::Connect:
    case PacketType::ConnectError:
      fail("unexpected packet");
      break;
  }
}

void Client::connect(const std::string& nsp, const Json& auth) {
  Namespace* space = server_.findNamespace(nsp);
  // A refusal leaves the connection open and the join deadline running, so the peer may still try
  // another name.
  if (!space) {
    Packet refusal;
    refusal.type = PacketType::ConnectError;
    refusal.nsp = nsp;
    refusal.data = Json{{"message", "Invalid namespace"}};
    send(refusal, {});
    return;
  }
  std::string id;
  do {
    id = base::randomId();
  } while (space->find(id));
  auto socket = std::make_shared<Socket>(id, *space, weak_from_this());
  // Both maps know the socket and the sid answer is sent before onConnect runs, so anything the
  // handler emits there follows the sid.
  sockets_[nsp] = socket;
  space->sockets_[id] = socket;
  connectTimer_.cancel();
  Packet answer;
  answer.type = PacketType::Connect;
  answer.nsp = nsp;
  answer.data = Json{{"sid", id}};
  send(answer, {});
  space->handler().onConnect(*socket, auth);
}

void Client::disconnect(const std::string& nsp) {
  auto it = sockets_.find(nsp);
  if (it == sockets_.end()) return;
  // The local pointer keeps the socket alive through onDisconnect. From onClose, nsp refers to the
  // key inside the erased entry, so it must not be read after the erase.
  auto socket = it->second;
  sockets_.erase(it);
  socket->nsp().sockets_.erase(socket->id());
  socket->nsp().handler().onDisconnect(*socket);
}

void Client::onClose() {
  connectTimer_.cancel();
  while (!sockets_.empty()) disconnect(sockets_.begin()->first);
}

void Client::fail(const std::string& reason) {
  // A peer that breaks the protocol loses its whole connection, and only that.
  session_->close(reason);
}

}  // namespace moravel::sio
