#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

#include "base/rate_limit.h"

namespace moravel::signalling {

using base::RateLimit;
using base::TokenBucket;

// How often a connection or an address may guess room codes, bother other users or have the
// service check a signature.
struct AbuseLimitConfig {
  RateLimit joinPerConnection{10, std::chrono::seconds(10)};
  RateLimit joinPerAddress{60, std::chrono::seconds(60)};
  RateLimit requestsPerConnection{30, std::chrono::seconds(60)};  // invitations, contact requests
  // Refusals a connection may collect in a minute before it is closed.
  RateLimit refusalsPerConnection{20, std::chrono::seconds(60)};
  // A signature check costs the service's one loop most of a millisecond: a network gets 2 a
  // second, bursts of 40 (its users coming back together after a restart).
  RateLimit signatureChecksPerAddress{40, std::chrono::seconds(20)};
  // Registrations refused for a bad proof: an honest client fails none, so a connection is
  // closed at its fourth in a minute, and a network that fails ten gets no checks until its
  // bucket refills.
  RateLimit failedRegistrationsPerConnection{3, std::chrono::seconds(60)};
  RateLimit failedRegistrationsPerAddress{10, std::chrono::seconds(60)};
  // The per-address limits hold for a whole IPv6 network of this prefix.
  unsigned ipv6Prefix = 64;
};

class AbuseLimits {
 public:
  using Time = TokenBucket::Clock::time_point;
  enum class Verdict { Allowed, Refused, Close };

  explicit AbuseLimits(AbuseLimitConfig config) : config_(config) {}

  // A new connection from address, which shares its network's limits.
  void connect(const std::string& connection, const std::string& address, Time now);
  void forget(const std::string& connection);
  Verdict allowJoin(const std::string& connection, Time now);
  Verdict allowRequest(const std::string& connection, Time now);
  // Whether the service may check a signature for the connection now.
  Verdict allowSignatureCheck(const std::string& connection, Time now);
  // A registration of the connection failed its proof: Close once it has failed too often.
  Verdict registrationFailed(const std::string& connection, Time now);

 private:
  struct PerConnection {
    std::string address;
    TokenBucket joins;
    TokenBucket requests;
    TokenBucket refusals;
    TokenBucket failures;
  };
  struct PerAddress {
    TokenBucket joins;
    TokenBucket signatureChecks;
    TokenBucket failures;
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
