#include "app/capacity.h"

#include <sched.h>

#include <string>
#include <thread>

#include "base/descriptors.h"
#include "base/log.h"

namespace moravel::app {
namespace {

// The cores this process may run on.
std::size_t coreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace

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
  const std::size_t threads = settings.threads > 0 ? settings.threads : coreCount();
  // TLS connections cannot move between loops once their handshake is done, so a TLS service
  // runs one loop.
  const std::size_t count = tls ? 1 : threads;
  if (tls && threads > 1) base::logInfo("serving TLS on one thread");
  base::logInfo("event loops " + std::to_string(count));
  return count;
}

}  // namespace moravel::app
