#pragma once

#include <cstdint>
#include <optional>

namespace moravel::base {

// Raises the soft limit on open descriptors to the hard limit (each connection holds one);
// returns the limit now in force, or nullopt when it cannot be read.
std::optional<std::uint64_t> raiseDescriptorLimit();

}  // namespace moravel::base
