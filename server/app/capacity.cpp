#include "app/capacity.h"

#include <string>

#include "base/descriptors.h"
#include "base/log.h"

namespace moravel::app {

std::size_t connectionCap(const base::Settings& settings) {
  std::size_t cap = settings.maxConnections;
  if (auto limit = base::raiseDescriptorLimit()) {
    base::logInfo("descriptor limit " + std::to_string(*limit));
    const auto allowed = static_cast<std::size_t>(base::connectionCapFor(*limit));
    if (cap == 0 || cap > allowed) cap = allowed;
  }
  if (cap == 0) cap = 1000;
  base::logInfo("connection cap " + std::to_string(cap));
  return cap;
}

std::size_t loopCount(const base::Settings& settings, bool tls) {
  const std::size_t threads = settings.threads > 0 ? settings.threads : 1;
  // TLS connections cannot move between loops once their handshake is done, so a TLS service
  // runs one loop.
  const std::size_t count = tls ? 1 : threads;
  if (tls && threads > 1) base::logInfo("serving TLS on one thread");
  base::logInfo("event loops " + std::to_string(count));
  return count;
}

}  // namespace moravel::app
