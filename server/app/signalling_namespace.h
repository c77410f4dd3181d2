#pragma once

#include "signalling/signalling.h"
#include "socketio/server.h"

namespace moravel::app {

// Puts the signalling logic on a Socket.IO namespace: events in, emits out by connection id.
class SignallingNamespace : public sio::NamespaceHandler, public signalling::Outbox {
 public:
  SignallingNamespace();

  void attach(sio::Namespace& nsp) { nsp_ = &nsp; }

  void onConnect(sio::Socket& socket, const sio::Json& auth) override;
  void onEvent(sio::Socket& socket, const sio::Message& message) override;
  bool onEventText(sio::Socket& socket, const sio::EventText& event) override;
  void onDisconnect(sio::Socket& socket) override;
  void emit(const std::string& connection, const std::string& event, sio::Json payload) override;
  void emitText(const std::string& connection, std::string_view event,
                std::span<const std::string_view> payload) override;

 private:
  sio::Namespace* nsp_ = nullptr;
  signalling::Signalling logic_;
};

}  // namespace moravel::app
