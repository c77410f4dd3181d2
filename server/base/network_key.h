#pragma once

#include <string>
#include <string_view>

namespace moravel::base {

// The network a client address is counted under, so that one owner's addresses share one
// budget: an IPv4 address (also when mapped into IPv6) whole, an IPv6 address by its first
// ipv6Prefix bits, as "prefix/bits". Text that is no address is its own key.
std::string networkKey(std::string_view address, unsigned ipv6Prefix = 64);

}  // namespace moravel::base
