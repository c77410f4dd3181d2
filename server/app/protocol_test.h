#pragma once

#include <memory>

#include "engineio/session.h"
#include "socketio/server.h"

namespace moravel::app {

// Sends every Engine.IO message straight back (text as text, bytes as bytes).
void echoSession(std::shared_ptr<eio::Session> session);

// The behaviour protocol tests look for on a namespace: "auth" with the CONNECT's auth object
// first, and (when echo is on) "message" mirrored as "message-back" and "message-with-ack"
// answered through its acknowledgement. Other calls pass on to the wrapped handler, if any.
class ProtocolTestNamespace : public sio::NamespaceHandler {
 public:
  ProtocolTestNamespace(sio::NamespaceHandler* next, bool echo) : next_(next), echo_(echo) {}

  void onConnect(sio::Socket& socket, const sio::Json& auth) override;
  void onEvent(sio::Socket& socket, const sio::Message& message) override;
  bool onEventText(sio::Socket& socket, const sio::EventText& event) override;
  void onDisconnect(sio::Socket& socket) override;

 private:
  sio::NamespaceHandler* next_;
  bool echo_;
};

}  // namespace moravel::app
