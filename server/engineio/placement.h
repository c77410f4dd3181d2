#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace moravel::eio {

// Which of the service's loops holds a session, read from its id alone: any loop that gets a
// request for the session knows where to send it without asking the others.
struct Placement {
  std::size_t loop = 0;
  std::size_t loops = 1;

  static std::size_t loopOf(std::string_view sid, std::size_t loops) {
    if (loops <= 1) return 0;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : sid) hash = (hash ^ c) * 16777619u;
    return hash % loops;
  }
  bool holds(std::string_view sid) const { return loopOf(sid, loops) == loop; }
};

}  // namespace moravel::eio
