#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace moravel {

// Decodes one complete Brotli stream. Fails on a damaged or truncated stream, trailing bytes,
// or output beyond `maxSize` (a table entry never grows past its recorded plain size).
std::optional<std::string> brotliInflate(std::string_view stored, std::size_t maxSize);

}  // namespace moravel
