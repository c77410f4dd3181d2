#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moravel::net::ws {

// The Sec-WebSocket-Accept answer to a client's Sec-WebSocket-Key, or nullopt when the key is
// not the Base64 form of 16 bytes.
std::optional<std::string> acceptKeyFor(std::string_view clientKey);

}  // namespace moravel::net::ws
