#pragma once
// Checks the signalling server and STUN addresses a user gives on the command line or in the
// configuration file. A value that passes is returned in a normal form (lower-case scheme and
// host, no trailing "/"), ready for the content policy and the client script.
#include <string>
#include <string_view>

namespace moravel {

struct CheckedAddress {
  std::string value;  // the normal form; empty when `error` is set
  std::string error;  // why the value is refused, in words for the user
};

// "https://host[:port]", or "http://host[:port]" when host is this computer (localhost,
// 127.x.x.x or [::1]). No user, path, query or fragment: the address is an origin.
CheckedAddress checkServerAddress(std::string_view text);

// "stun:host[:port]".
CheckedAddress checkStunAddress(std::string_view text);

}  // namespace moravel
