#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace moravel::signalling {

// Upper-case letters and digits without the look-alikes 0/O and 1/I/L.
inline constexpr std::string_view kRoomCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kRoomCodeLength = 6;

// Supplies one random byte per call.
using ByteSource = std::function<unsigned char()>;

// Six characters of the alphabet, each drawn without bias from the byte source.
std::string makeRoomCode(const ByteSource& nextByte);
// A typed or relayed code in the form rooms are stored under: trimmed and upper-cased.
std::string normaliseRoomCode(std::string_view text);
// True for a code this service could have issued: six characters of the alphabet.
bool isRoomCode(std::string_view code);

}  // namespace moravel::signalling
