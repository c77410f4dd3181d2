#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::signalling {

// A TURN relay that checks credentials with a secret it shares with this service (coturn's
// use-auth-secret): no account per user, and a credential stops working at the time it names.
struct TurnConfig {
  std::vector<std::string> urls;
  std::string secret;
  std::chrono::seconds ttl{43200};
};

// "<expiry unix time>:<userId>"; the identifier is left out when it would not fit a TURN
// username (too long, or characters outside printable ASCII, or a colon).
std::string turnUsername(std::int64_t expiresAt, std::string_view userId);
// Base64 of HMAC-SHA1(secret, username), what the relay computes to check the username.
std::string turnCredential(std::string_view secret, std::string_view username);
// The "ice-servers" event's argument for a user, with credentials valid for ttl from now:
// {"iceServers":[{"urls":[...],"username":...,"credential":...}],"ttl":SECONDS}
nlohmann::ordered_json iceServersPayload(const TurnConfig& config, std::string_view userId,
                                         std::int64_t nowUnix);

}  // namespace moravel::signalling
