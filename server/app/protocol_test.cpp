/*
 * Gives protocol tests predictable answers, either on a bare session or as a layer around another
 * namespace handler. The layer acts first and then calls the wrapped handler, which therefore sees
 * the echoed events too.
 */
#include "app/protocol_test.h"

namespace moravel::app {

void echoSession(std::shared_ptr<eio::Session> session) {
  // The session keeps this handler, so a shared pointer in it would keep the session alive for
  // good.
  std::weak_ptr<eio::Session> weak = session;
  session->setHandlers(
      [weak](std::string_view data, bool binary) {
        if (auto s = weak.lock()) s->send(data, binary);
      },
      [](const std::string&) {});
}

void ProtocolTestNamespace::onConnect(sio::Socket& socket, const sio::Json& auth) {
  sio::Json args = sio::Json::array();
  args.push_back("auth");
  args.push_back(auth);
  socket.emit(std::move(args));
  if (next_) next_->onConnect(socket, auth);
}

void ProtocolTestNamespace::onEvent(sio::Socket& socket, const sio::Message& message) {
  const sio::Json& args = *message.packet.data;
  if (echo_ && args[0] == "message") {
    sio::Json back = args;
    back[0] = "message-back";
    socket.emit(std::move(back), message.attachments);
  } else if (echo_ && args[0] == "message-with-ack") {
    if (message.packet.id) {
      sio::Json reply = sio::Json::array();
      // Skips the event name: ["message-with-ack", 1, 2] is acknowledged with [1, 2]. Without an
      // id there is nothing to acknowledge.
      for (std::size_t i = 1; i < args.size(); ++i) reply.push_back(args[i]);
      socket.ack(*message.packet.id, std::move(reply), message.attachments);
    }
  }
  if (next_) next_->onEvent(socket, message);
}

bool ProtocolTestNamespace::onEventText(sio::Socket& socket, const sio::EventText& event) {
  // Declined as text so that onEvent gets the parsed form; the wrapped handler could otherwise
  // take the event before it is echoed.
  if (echo_ && (event.name == "message" || event.name == "message-with-ack")) return false;
  return next_ && next_->onEventText(socket, event);
}

void ProtocolTestNamespace::onDisconnect(sio::Socket& socket) {
  if (next_) next_->onDisconnect(socket);
}

}  // namespace moravel::app
