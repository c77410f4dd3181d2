#pragma once

#include <cstddef>

#include "base/settings.h"

namespace moravel::app {

// What the machine lets the service take on: open connections and event loops. Both are logged.

// Connections in all: what --max-connections asks, but never so many that accept() runs out of
// descriptors (past the cap a connection is closed at once instead).
std::size_t connectionCap(const base::Settings& settings);
// Event loops: --threads (one unless raised); one for a TLS service.
std::size_t loopCount(const base::Settings& settings, bool tls);

}  // namespace moravel::app
