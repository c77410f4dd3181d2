#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/rate_limit.h"

namespace moravel::net {

class ConnectionLimits;

// One admitted TCP connection; releases its place when destroyed. Moves with the socket from the
// HTTP connection to the WebSocket that takes it over.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept { *this = std::move(other); }
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { release(); }

 private:
  friend class ConnectionLimits;
  ConnectionSlot(ConnectionLimits* limits, std::string key)
      : limits_(limits), key_(std::move(key)) {}
  void release();

  ConnectionLimits* limits_ = nullptr;
  std::string key_;
};

struct ConnectionLimitConfig {
  std::size_t total = 1000;      // open connections over all clients
  std::size_t perAddress = 256;  // open connections from one client address
  base::RateLimit handshakesPerAddress{100, std::chrono::seconds(5)};  // new sessions
  unsigned ipv6Prefix = 64;  // IPv6 addresses count by this network prefix
};

// Caps on what one client address, and all of them together, may hold open or start. Addresses
// are counted as their owner controls them: an IPv4 address, or the network of an IPv6 one.
// Safe to use from several event loops at once.
class ConnectionLimits {
 public:
  using Clock = base::TokenBucket::Clock;
  enum class Refusal { None, AddressFull, ServerFull };

  explicit ConnectionLimits(ConnectionLimitConfig config) : config_(config) {}

  // A place for a new connection from the address, or the reason there is none.
  Refusal admit(const boost::asio::ip::address& address, ConnectionSlot& slot);
  // Whether the address may start one more session now.
  bool allowHandshake(const boost::asio::ip::address& address, Clock::time_point now);

  std::size_t openConnections() const;
  std::size_t total() const { return config_.total; }

 private:
  friend class ConnectionSlot;
  struct PerAddress {
    std::size_t open = 0;
    base::TokenBucket handshakes;
    Clock::time_point lastHandshake;
  };
  void release(const std::string& key);
  PerAddress& entry(const std::string& key, Clock::time_point now);
  void forgetIdle(Clock::time_point now);

  const ConnectionLimitConfig config_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, PerAddress> addresses_;
  Clock::time_point nextSweep_{};
};

// The key an address is counted under: IPv4 (also when mapped into IPv6) whole, IPv6 by its
// network (see base::networkKey).
std::string addressKey(const boost::asio::ip::address& address, unsigned ipv6Prefix = 64);

}  // namespace moravel::net
