// Request targets: any bytes split into a path and decoded query values without harm.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engineio/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto target = moravel::eio::parseTarget(input);
  if (target.path.size() > input.size()) std::abort();
  for (const auto& [name, value] : target.query) {
    if (name.empty() || name.size() + value.size() > input.size()) std::abort();
  }
  return 0;
}
