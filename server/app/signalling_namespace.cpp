#include "app/signalling_namespace.h"

#include "base/random.h"

namespace moravel::app {

SignallingNamespace::SignallingNamespace(signalling::Guards guards)
    : logic_(*this, &randomByte, std::move(guards)) {}

void SignallingNamespace::onConnect(sio::Socket& socket, const sio::Json&) {
  logic_.onConnect(socket.id(), socket.remoteAddress());
}

void SignallingNamespace::onEvent(sio::Socket& socket, const sio::Message& message) {
  // Signalling events carry JSON only; a binary event is no signalling event.
  if (!message.attachments.empty()) return;
  signalling::Reply reply;
  // A client that passed a callback gets the answer as the event's acknowledgement.
  if (const auto id = message.packet.id) {
    reply = signalling::Reply([&socket, id = *id](sio::Json answer) {
      socket.ack(id, sio::Json::array({std::move(answer)}));
    });
  }
  logic_.onEvent(socket.id(), *message.packet.data, reply);
  // Well-formed JSON in the wrong shape is as much an offence as malformed JSON.
  if (reply.refusal() == signalling::Refusal::BadRequest) socket.offend("ill-formed request");
}

bool SignallingNamespace::onEventText(sio::Socket& socket, const sio::EventText& event) {
  return logic_.onEventText(socket.id(), event.name, event.args);
}

void SignallingNamespace::onDisconnect(sio::Socket& socket) {
  if (iceServers_) iceServers_->stop(socket.id());
  logic_.onDisconnect(socket.id());
}

void SignallingNamespace::registered(const std::string& connection, const std::string& userId) {
  if (iceServers_) iceServers_->start(connection, userId);
}

void SignallingNamespace::closeConnection(const std::string& connection) {
  if (!nsp_) return;
  if (sio::Socket* socket = nsp_->find(connection)) socket->closeConnection("over its limits");
}

void SignallingNamespace::emit(const std::string& connection, const std::string& event,
                               sio::Json payload) {
  if (!nsp_) return;
  if (sio::Socket* socket = nsp_->find(connection)) {
    sio::Json args = sio::Json::array();
    args.push_back(event);
    args.push_back(std::move(payload));
    socket->emit(std::move(args));
  }
}

void SignallingNamespace::emitText(const std::string& connection, std::string_view event,
                                   std::span<const std::string_view> payload) {
  if (!nsp_) return;
  if (sio::Socket* socket = nsp_->find(connection)) socket->emitText(event, payload);
}

}  // namespace moravel::app
