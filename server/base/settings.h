#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rate_limit.h"

namespace moravel::base {

// Every limit and address of the service in one place; tests shrink the limits.
struct Settings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 3000;
  // Event loops, each on a thread of its own, that share the connections. One by default: a
  // relay between members on different loops costs more than a second core gives back (see
  // bench/server/RESULTS.md), so more loops are a choice made after measuring.
  std::size_t threads = 1;
  std::chrono::milliseconds pingInterval{25000};
  std::chrono::milliseconds pingTimeout{20000};
  std::size_t maxPayload = 1000000;
  std::string corsOrigin = "*";
  std::string tlsCert;
  std::string tlsKey;
  bool protocolTest = false;
  // Bytes waiting for one session's transport; past it the client is too slow and is closed.
  std::size_t writeQueueLimit = 16 * 1024 * 1024;
  // Bytes waiting for slow readers over all sessions; past it the session holding the most is
  // closed, as the slowest.
  std::size_t writeQueueTotal = std::size_t{256} * 1024 * 1024;
  // Open TCP connections over all clients; 0 takes the most the descriptor limit allows.
  std::size_t maxConnections = 0;
  // Open TCP connections from one client address (counted by network, see ipv6Prefix), and the
  // new sessions it may start: 20 a second, bursts of 100 (a room's members coming back after a
  // restart from behind one NAT).
  std::size_t connectionsPerAddress = 256;
  RateLimit handshakeLimitPerAddress{100, std::chrono::seconds(5)};
  // A probe WebSocket that never sends the upgrade packet is dropped after this.
  std::chrono::milliseconds upgradeTimeout{10000};
  // An HTTP connection that sends no complete request within this is closed (not while a
  // long-polling answer is pending).
  std::chrono::milliseconds httpIdleTimeout{60000};
  // An HTTP answer that the client does not take in within this ends its connection.
  std::chrono::milliseconds httpWriteTimeout{30000};
  // Bytes sent to a client that it leaves unread this long end its connection, long-polling or
  // WebSocket, also those the kernel still holds for it.
  std::chrono::milliseconds unreadTimeout{60000};
  // An Engine.IO connection that joins no namespace within this is closed.
  std::chrono::milliseconds connectTimeout{45000};
  // TURN relays offered to registered clients, with credentials made from the secret that the
  // file holds and valid for turnTtl.
  std::vector<std::string> turnUrls;
  std::string turnSecretFile;
  std::chrono::seconds turnTtl{43200};
  // Where identifier-to-key bindings are kept across restarts; empty keeps them in memory.
  std::string stateDir;
  // The cluster's Redis (redis://host:port[/db]); empty runs this instance alone, with all its
  // state in the process. In a cluster, the identity bindings are kept in Redis too.
  std::string redisUrl;
  // This instance's name in the cluster; empty picks a random one.
  std::string instanceId;
  // How often an instance of a cluster renews its heartbeat, and how long the heartbeat lasts
  // unrenewed: an instance silent for that long is taken for dead.
  std::chrono::milliseconds heartbeatInterval{1000};
  std::chrono::milliseconds heartbeatLifetime{3000};
  // Room-code guesses (join-room, rejoin-room) per connection and per client address, and
  // invitations plus contact requests per connection.
  RateLimit joinLimit{10, std::chrono::seconds(10)};
  RateLimit joinLimitPerAddress{60, std::chrono::seconds(60)};
  RateLimit requestLimit{30, std::chrono::seconds(60)};
  // Signature checks (registrations with a key) per client address: each costs the loop most
  // of a millisecond. Registrations refused for a bad proof close a connection at its fourth in
  // a minute, and stop the checks for an address that failed ten until they age out.
  RateLimit signatureLimitPerAddress{40, std::chrono::seconds(20)};
  RateLimit failedRegistrationLimit{3, std::chrono::seconds(60)};
  RateLimit failedRegistrationLimitPerAddress{10, std::chrono::seconds(60)};
  // Client addresses are counted by network: an IPv6 address by its first ipv6Prefix bits (a
  // host usually holds a whole /64; a coarser prefix makes a /56 or /48 share one budget).
  unsigned ipv6Prefix = 64;
  // Members one room takes; a join beyond it is refused.
  std::size_t roomSizeLimit = 16;
  // Socket.IO messages one connection may send: 100 a second, bursts of 400 (a newcomer
  // negotiating with a full room sends a few hundred at once). Messages past it are dropped.
  RateLimit messageLimit{400, std::chrono::seconds(4)};
  // Offences (a dropped message, a malformed or ill-formed event) a connection may commit before
  // it is closed.
  RateLimit offenceLimit{20, std::chrono::seconds(60)};

  bool operator==(const Settings&) const = default;
};

}  // namespace moravel::base
