/*
 * Raises the process's descriptor limit and works out how many connections fit under such a limit.
 */
#include "base/descriptors.h"

#include <sys/resource.h>

#include <algorithm>

namespace moravel::base {

std::optional<std::uint64_t> raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t connectionCapFor(std::uint64_t descriptorLimit) {
  constexpr std::uint64_t kMinHeadroom = 64;
  if (descriptorLimit <= 2 * kMinHeadroom) return descriptorLimit / 2;
  // Holds back 64 or a thirty-second, whichever is greater: 1024 gives 960, 65536 gives 63488.
  return descriptorLimit - std::max(kMinHeadroom, descriptorLimit / 32);
}

}  // namespace moravel::base
