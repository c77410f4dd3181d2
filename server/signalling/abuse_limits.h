#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "base/rate_limit.h"

namespace moravel::signalling {

using base::RateLimit;
using base::TokenBucket;

// How often a connection or an address may guess room codes or bother other users.
struct AbuseLimitConfig {
  RateLimit joinPerConnection{10, std::chrono::seconds(10)};
  RateLimit joinPerAddress{60, std::chrono::seconds(60)};
  RateLimit requestsPerConnection{30, std::chrono::seconds(60)};  // invitations, contact requests
  // Refusals a connection may collect in a minute before it is closed.
  RateLimit refusalsPerConnection{20, std::chrono::seconds(60)};
};

class AbuseLimits {
 public:
  using Time = TokenBucket::Clock::time_point;
  enum class Verdict { Allowed, Refused, Close };

  explicit AbuseLimits(AbuseLimitConfig config) : config_(config) {}

  void connect(const std::string& connection, const std::string& address, Time now);
  void forget(const std::string& connection);
  Verdict allowJoin(const std::string& connection, Time now);
  Verdict allowRequest(const std::string& connection, Time now);

 private:
  struct PerConnection {
    std::string address;
    TokenBucket joins;
    TokenBucket requests;
    TokenBucket refusals;
  };
  struct PerAddress {
    TokenBucket joins;
    Time lastUse;
  };
  Verdict refuse(PerConnection& state, Time now);
  PerAddress& addressState(const std::string& address, Time now);

  AbuseLimitConfig config_;
  std::unordered_map<std::string, PerConnection> connections_;
  std::unordered_map<std::string, PerAddress> addresses_;
  Time nextSweep_{};
};

}  // namespace moravel::signalling
