/*
 * Converts packets to and from their text form, singly or as a whole polling body. The payload
 * functions split or join at the separator and leave the pieces to the single-packet functions.
 * encodedSize must stay in step with encodePacket, because the session counts its queue and fills
 * its poll answers by it.
 */
#include "engineio/packet.h"

#include "base/base64.h"

namespace moravel::eio {

std::optional<Packet> decodePacket(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == 'b') {
    auto bytes = base::base64Decode(text.substr(1));
    if (!bytes) return std::nullopt;
    return Packet{PacketType::Message, std::move(*bytes), true};
  }
  // Keeps the cast below within the PacketType values.
  if (text[0] < '0' || text[0] > '6') return std::nullopt;
  return Packet{static_cast<PacketType>(text[0]), std::string(text.substr(1)), false};
}

std::string encodePacket(const Packet& packet) {
  if (packet.binary) return "b" + base::base64Encode(packet.data);
  std::string out;
  out.reserve(packet.data.size() + 1);
  out += static_cast<char>(packet.type);
  out += packet.data;
  return out;
}

std::size_t encodedSize(const Packet& packet) {
  // Padded Base64 takes 4 characters per started group of 3 bytes: 4 bytes give 1 + (4 + 2) / 3 *
  // 4 = 9.
  if (packet.binary) return 1 + (packet.data.size() + 2) / 3 * 4;
  return 1 + packet.data.size();
}

std::optional<std::vector<Packet>> decodePayload(std::string_view body) {
  std::vector<Packet> packets;
  while (true) {
    const auto end = body.find(kSeparator);
    // With no separator left, end is npos and substr takes the rest. An empty body or a trailing
    // separator yields an empty piece, which fails the whole payload.
    auto packet = decodePacket(body.substr(0, end));
    if (!packet) return std::nullopt;
    packets.push_back(std::move(*packet));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return packets;
}

std::string encodePayload(const std::vector<Packet>& packets) {
  std::string out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += encodePacket(packets[i]);
  }
  return out;
}

}  // namespace moravel::eio
