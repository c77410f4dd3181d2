#pragma once

#include <iostream>
#include <string>
#include <string_view>

namespace moravel::base {

// One line at info level on stderr, written at once so that loops on other threads do not cut
// into it.
inline void logInfo(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 7);
  line.append("info: ").append(message).push_back('\n');
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace moravel::base
