#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moravel::base {

std::string base64Encode(std::string_view bytes);
// Standard alphabet; padding optional; any other character makes it fail.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace moravel::base
