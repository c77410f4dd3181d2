#pragma once
#include <string>
#include <string_view>

namespace moravel {

// "'sha256-" + Base64(SHA-256(bytes)) + "'", the content policy's hash-source form.
std::string cspSha256(std::string_view bytes);

}  // namespace moravel
