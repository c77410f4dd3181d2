#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::eio {

enum class PacketType : char {
  Open = '0',
  Close = '1',
  Ping = '2',
  Pong = '3',
  Message = '4',
  Upgrade = '5',
  Noop = '6',
};

struct Packet {
  PacketType type = PacketType::Message;
  std::string data;
  bool binary = false;  // only a Message carries bytes

  friend bool operator==(const Packet&, const Packet&) = default;
};

// Record separator between packets of one polling body.
inline constexpr char kSeparator = '\x1e';

// One packet in text form: a type digit and its data, or "b" and Base64 for bytes.
std::optional<Packet> decodePacket(std::string_view text);
// Text form for a polling body or a WebSocket text frame (bytes become "b" + Base64).
std::string encodePacket(const Packet& packet);
// Length of encodePacket(packet) without building it.
std::size_t encodedSize(const Packet& packet);

// A polling body: packets joined by the separator. Fails if any packet fails.
std::optional<std::vector<Packet>> decodePayload(std::string_view body);
std::string encodePayload(const std::vector<Packet>& packets);

}  // namespace moravel::eio
