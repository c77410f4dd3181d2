#pragma once

#include <string_view>

namespace moravel::app {

// A TURN server address as browsers take it: "turn:" or "turns:", a host name, IPv4 address or
// bracketed IPv6 address, an optional port, and optionally "?transport=udp" or "?transport=tcp".
bool isTurnUrl(std::string_view url);

}  // namespace moravel::app
