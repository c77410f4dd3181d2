/*
 * Builds the bytes of outgoing WebSocket frames, with lengths and close codes in network byte
 * order.
 */
#include "net/ws_frame.h"

namespace moravel::net::ws {

void appendFrame(std::string& out, Opcode opcode, std::span<const std::string_view> parts) {
  std::size_t length = 0;
  for (auto part : parts) length += part.size();
  out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  // The shortest length form is required: 125 fits the second byte, 200 becomes 126, 0, 200, and
  // 70000 takes 127 plus eight bytes.
  if (length < 126) {
    out.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xFF));
    }
  }
  for (auto part : parts) out.append(part);
}

// Normal, 1000, becomes the bytes 0x03 0xE8.
std::string closePayload(CloseCode code) {
  const auto value = static_cast<std::uint16_t>(code);
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

}  // namespace moravel::net::ws
