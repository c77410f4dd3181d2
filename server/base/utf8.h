#pragma once

#include <cstddef>
#include <string_view>

namespace moravel::base {

// True when text is well-formed UTF-8: shortest forms only, no surrogate code points, nothing
// above U+10FFFF (what a WebSocket text message and a JSON text must be).
bool isValidUtf8(std::string_view text);

// Length of the well-formed UTF-8 sequence that starts text (whose first byte is 0x80 or above),
// or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text);

}  // namespace moravel::base
