#pragma once

#include <cstdint>
#include <optional>

namespace moravel::base {

// Raises the soft limit on open descriptors to the hard limit (each connection holds one);
// returns the limit now in force, or nullopt when it cannot be read.
std::optional<std::uint64_t> raiseDescriptorLimit();

// The connections a process with this descriptor limit can hold, keeping some descriptors back
// for everything else it opens (its database, the event loop, log files).
std::uint64_t connectionCapFor(std::uint64_t descriptorLimit);

}  // namespace moravel::base
