#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace moravel::net::ws {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

enum class CloseCode : std::uint16_t {
  Normal = 1000,
  ProtocolError = 1002,
  InvalidPayload = 1007,
  TooBig = 1009,
};

// Largest header a frame can have: two bytes, eight of length and four of mask.
inline constexpr std::size_t kMaxHeaderSize = 14;

// Appends one unfragmented, unmasked frame (what a server sends) to out; payload may be given in
// parts, which are framed as one.
void appendFrame(std::string& out, Opcode opcode, std::span<const std::string_view> parts);
inline void appendFrame(std::string& out, Opcode opcode, std::string_view payload) {
  appendFrame(out, opcode, {&payload, 1});
}

// The payload of a close frame carrying code.
std::string closePayload(CloseCode code);

}  // namespace moravel::net::ws
