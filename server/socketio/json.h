#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::sio {

// Keys keep the order they arrived in, so relayed objects go out as they came.
using Json = nlohmann::ordered_json;

// Deeper input is refused: serialising it again would recurse once per level.
inline constexpr std::uint32_t kMaxJsonDepth = 64;
// No event needs bigger objects; bigger ones are refused, so parsing stays linear in the size.
inline constexpr std::uint32_t kMaxJsonMembers = 64;
// Nor longer strings: a session description, the longest, takes a few kilobytes.
inline constexpr std::size_t kMaxJsonStringBytes = 64 * 1024;

// Strict JSON text (as JSON.parse takes it; a lone surrogate becomes U+FFFD); nullopt when it
// does not parse or nests too deep.
std::optional<Json> parseJson(std::string_view text);
// Compact text, as JSON.stringify writes it.
std::string dumpJson(const Json& value);

}  // namespace moravel::sio
