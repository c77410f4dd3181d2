#include "app/signalling_namespace.h"

#include <boost/asio/post.hpp>

#include "base/random.h"
#include "signalling/relay.h"

namespace moravel::app {

SignallingNamespace::SignallingNamespace(net::Loops& loops, signalling::Guards guards)
    : loops_(loops), logic_(*this, &base::randomByte, std::move(guards)) {}

template <class Work>
void SignallingNamespace::onOwnerLoop(Work work) {
  if (onOwner()) {
    work();
  } else {
    boost::asio::post(loops_.owner(), std::move(work));
  }
}

template <class Work>
void SignallingNamespace::atMember(const Member& member, Work work) {
  if (net::currentLoop() == member.loop) {
    if (auto socket = member.socket.lock()) work(*socket);
    return;
  }
  boost::asio::post(loops_.at(member.loop),
                    [socket = member.socket, work = std::move(work)]() mutable {
                      if (auto live = socket.lock()) work(*live);
                    });
}

template <class Work>
void SignallingNamespace::atConnection(const std::string& connection, Work work) {
  auto it = members_.find(connection);
  if (it != members_.end()) atMember(it->second, std::move(work));
}

void SignallingNamespace::onConnect(sio::Socket& socket, const sio::Json&) {
  Member member{socket.weak_from_this(), net::currentLoop()};
  onOwnerLoop([this, member, id = socket.id(), address = socket.remoteAddress()] {
    members_.insert_or_assign(id, member);
    logic_.onConnect(id, address);
  });
}

void SignallingNamespace::onEvent(sio::Socket& socket, const sio::Message& message) {
  // Signalling events carry JSON only; a binary event is no signalling event.
  if (!message.attachments.empty()) return;
  Member member{socket.weak_from_this(), net::currentLoop()};
  if (onOwner()) {
    handleEvent(member, socket.id(), *message.packet.data, message.packet.id);
    return;
  }
  boost::asio::post(loops_.owner(),
                    [this, member, id = socket.id(), args = *message.packet.data,
                     ackId = message.packet.id] { handleEvent(member, id, args, ackId); });
}

void SignallingNamespace::handleEvent(const Member& member, const std::string& connection,
                                      const sio::Json& args, std::optional<std::uint64_t> ackId) {
  signalling::Reply::Sink sink;
  // A client that passed a callback gets the answer as the event's acknowledgement.
  if (ackId) {
    sink = [this, member, id = *ackId](sio::Json answer) {
      atMember(member, [id, answer = std::move(answer)](sio::Socket& socket) mutable {
        socket.ack(id, sio::Json::array({std::move(answer)}));
      });
    };
  }
  // Well-formed JSON in the wrong shape is as much an offence as malformed JSON, also when it
  // is answered after a wait (behind a registration that Redis has not answered yet).
  signalling::Reply reply(std::move(sink), [this, member](signalling::Refusal refusal) {
    if (refusal != signalling::Refusal::BadRequest) return;
    atMember(member, [](sio::Socket& socket) { socket.offend("ill-formed request"); });
  });
  logic_.onEvent(connection, args, reply);
}

bool SignallingNamespace::onEventText(sio::Socket& socket, const sio::EventText& event) {
  if (onOwner()) return logic_.onEventText(socket.id(), event.name, event.args);
  if (!signalling::relayEventNamed(event.name)) return false;
  relayFromOtherLoop(socket, event);
  return true;
}

// The relay's shape is checked here, on the sender's loop; the owner only looks up the rooms.
void SignallingNamespace::relayFromOtherLoop(sio::Socket& socket, const sio::EventText& event) {
  const signalling::RelayEvent& relay = *signalling::relayEventNamed(event.name);
  const auto request = signalling::readRelay(socket.id(), relay, event.args.at(1));
  if (!request) return;
  // One buffer travels: the outgoing argument (which names the sender) with the target after
  // it. The owner passes it on to the target's loop without copying it again.
  const auto parts = signalling::relayPayload(socket.id(), *request);
  std::size_t size = request->target.size();
  for (auto part : parts) size += part.size();
  std::string buffer;
  buffer.reserve(size);
  for (auto part : parts) buffer += part;
  const std::size_t payloadSize = buffer.size();
  buffer += request->target;
  boost::asio::post(loops_.owner(),
                    [this, out = relay.out, payloadSize, senderAt = parts[0].size(),
                     senderSize = socket.id().size(), buffer = std::move(buffer)]() mutable {
                      thread_local std::string sender;
                      sender.assign(buffer, senderAt, senderSize);
                      const std::string_view text = buffer;
                      const std::string_view payload = text.substr(0, payloadSize);
                      relayBuffer_ = &buffer;
                      logic_.relayText(sender, text.substr(payloadSize), out, {&payload, 1});
                      relayBuffer_ = nullptr;
                    });
}

void SignallingNamespace::onDisconnect(sio::Socket& socket) {
  onOwnerLoop([this, id = socket.id()] {
    if (iceServers_) iceServers_->stop(id);
    logic_.onDisconnect(id);
    members_.erase(id);
  });
}

void SignallingNamespace::registered(const std::string& connection, const std::string& userId) {
  if (iceServers_) iceServers_->start(connection, userId);
}

void SignallingNamespace::closeConnection(const std::string& connection) {
  atConnection(connection, [](sio::Socket& socket) { socket.closeConnection("over its limits"); });
}

void SignallingNamespace::emit(const std::string& connection, const std::string& event,
                               sio::Json payload) {
  if (remote_ && !members_.count(connection)) {
    remote_->sendRemote(connection, event,
                        payload.dump(-1, ' ', false, sio::Json::error_handler_t::replace));
    return;
  }
  atConnection(connection, [event, payload = std::move(payload)](sio::Socket& socket) mutable {
    sio::Json args = sio::Json::array();
    args.push_back(event);
    args.push_back(std::move(payload));
    socket.emit(std::move(args));
  });
}

void SignallingNamespace::emitText(const std::string& connection, std::string_view event,
                                   std::span<const std::string_view> payload) {
  auto it = members_.find(connection);
  if (it == members_.end()) {
    if (!remote_) return;
    std::string text;
    for (auto part : payload) text += part;
    remote_->sendRemote(connection, event, text);
    return;
  }
  const Member& member = it->second;
  // The relay's hot path on one loop: straight into the connection's frame buffer.
  if (net::currentLoop() == member.loop) {
    if (auto socket = member.socket.lock()) socket->emitText(event, payload);
    return;
  }
  std::string text;
  if (relayBuffer_ && payload.size() == 1 && payload[0].data() == relayBuffer_->data()) {
    // A relay from another loop: its buffer goes on, cut back to the payload.
    text = std::move(*relayBuffer_);
    text.resize(payload[0].size());
    relayBuffer_ = nullptr;
  } else {
    for (auto part : payload) text += part;
  }
  atMember(member, [event = std::string(event), text = std::move(text)](sio::Socket& socket) {
    const std::string_view part = text;
    socket.emitText(event, {&part, 1});
  });
}

}  // namespace moravel::app
