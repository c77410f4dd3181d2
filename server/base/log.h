#pragma once

#include <iostream>
#include <string_view>

namespace moravel::app {

// One line at info level on stderr.
inline void logInfo(std::string_view message) {
  std::cerr << "info: " << message << '\n';
}

}  // namespace moravel::app
