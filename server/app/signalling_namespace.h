#pragma once

#include "app/ice_servers_feed.h"
#include "signalling/signalling.h"
#include "socketio/server.h"

namespace moravel::app {

// Puts the signalling logic on a Socket.IO namespace: events in, emits out by connection id.
class SignallingNamespace : public sio::NamespaceHandler, public signalling::Outbox {
 public:
  explicit SignallingNamespace(signalling::Guards guards = {});

  void attach(sio::Namespace& nsp) { nsp_ = &nsp; }
  // Registered connections get TURN credentials from feed from now on.
  void setIceServersFeed(IceServersFeed* feed) { iceServers_ = feed; }
  // The service is going down: members are not told that the others' connections end.
  void stop() { logic_.stop(); }

  void onConnect(sio::Socket& socket, const sio::Json& auth) override;
  void onEvent(sio::Socket& socket, const sio::Message& message) override;
  bool onEventText(sio::Socket& socket, const sio::EventText& event) override;
  void onDisconnect(sio::Socket& socket) override;
  void emit(const std::string& connection, const std::string& event, sio::Json payload) override;
  void emitText(const std::string& connection, std::string_view event,
                std::span<const std::string_view> payload) override;
  void registered(const std::string& connection, const std::string& userId) override;
  void closeConnection(const std::string& connection) override;

 private:
  sio::Namespace* nsp_ = nullptr;
  IceServersFeed* iceServers_ = nullptr;
  signalling::Signalling logic_;
};

}  // namespace moravel::app
