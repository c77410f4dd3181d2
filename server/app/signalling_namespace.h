#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/ice_servers_feed.h"
#include "cluster/remote_outbox.h"
#include "net/loops.h"
#include "signalling/signalling.h"
#include "socketio/server.h"

namespace moravel::app {

// Puts the signalling logic on a Socket.IO namespace: events in, emits out by connection id.
//
// Rooms and registrations live on the owner loop (loop 0); each connection lives on a loop of
// its own choosing. What a connection sends is read and checked on its loop and handed to the
// owner; what the owner sends a connection is handed back to that connection's loop. Calls
// that are already on the right loop go straight through, so one loop posts nothing.
class SignallingNamespace : public sio::NamespaceHandler, public signalling::Outbox {
 public:
  SignallingNamespace(net::Loops& loops, signalling::Guards guards = {});

  // Registered connections get TURN credentials from feed from now on.
  void setIceServersFeed(IceServersFeed* feed) { iceServers_ = feed; }
  // In a cluster: events for connections that are not this instance's go there.
  void setRemoteOutbox(cluster::RemoteOutbox* remote) { remote_ = remote; }
  signalling::Signalling& logic() { return logic_; }
  // The service is going down: members are not told that the others' connections end.
  void stop() { logic_.stop(); }

  // Connection side, on the connection's loop.
  void onConnect(sio::Socket& socket, const sio::Json& auth) override;
  void onEvent(sio::Socket& socket, const sio::Message& message) override;
  bool onEventText(sio::Socket& socket, const sio::EventText& event) override;
  void onDisconnect(sio::Socket& socket) override;

  // Owner side.
  void emit(const std::string& connection, const std::string& event, sio::Json payload) override;
  void emitText(const std::string& connection, std::string_view event,
                std::span<const std::string_view> payload) override;
  void registered(const std::string& connection, const std::string& userId) override;
  void closeConnection(const std::string& connection) override;

 private:
  // A connection as the owner reaches it.
  struct Member {
    std::weak_ptr<sio::Socket> socket;
    std::size_t loop = 0;
  };

  static bool onOwner() { return net::currentLoop() == 0; }
  template <class Work>
  void onOwnerLoop(Work work);
  // Runs work(socket) on the connection's loop, if it is still connected.
  template <class Work>
  void atMember(const Member& member, Work work);
  template <class Work>
  void atConnection(const std::string& connection, Work work);
  void handleEvent(const Member& member, const std::string& connection, const sio::Json& args,
                   std::optional<std::uint64_t> ackId);
  void relayFromOtherLoop(sio::Socket& socket, const sio::EventText& event);

  net::Loops& loops_;
  IceServersFeed* iceServers_ = nullptr;
  cluster::RemoteOutbox* remote_ = nullptr;
  signalling::Signalling logic_;
  // While the owner handles a relay from another loop: the buffer it came in, which a delivery
  // to another loop may take over instead of copying.
  std::string* relayBuffer_ = nullptr;
  std::unordered_map<std::string, Member> members_;  // owner only, by connection id
};

}  // namespace moravel::app
