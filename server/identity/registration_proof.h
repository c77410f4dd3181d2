#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace moravel::identity {

using Json = nlohmann::ordered_json;

// A signed registration is accepted this long either side of the server's clock: enough for
// clocks that drift apart, short enough that a captured one soon goes stale.
constexpr std::chrono::milliseconds kRegistrationFreshness{5 * 60 * 1000};

// The exact text a client signs: the identifier, its connection's id and its Unix time in
// milliseconds, one per line after a fixed label. The connection id ties it to one connection.
std::string registrationMessage(const std::string& userId, const std::string& connection,
                                std::int64_t timestampMs);

struct RegistrationProof {
  enum class State {
    Absent,   // no "publicKey": an older client
    Invalid,  // a key or signature that does not check out, or a stale timestamp
    Valid,
  };
  State state = State::Absent;
  std::string publicKey;  // canonical, when valid
};

// Checks the "publicKey", "timestamp" and "signature" fields of a "register-user" argument.
RegistrationProof checkRegistration(const Json& arg, const std::string& userId,
                                    const std::string& connection, std::int64_t nowMs);

}  // namespace moravel::identity
