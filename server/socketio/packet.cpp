/*
 * Converts between Socket.IO packet text and Packet. decodePacket has decodeHeader read the type,
 * attachment count, namespace and id in that order, parses the rest as JSON, then checks that the
 * payload suits the type; encodePacket writes the same fields in the same order. The placeholder
 * functions walk a payload's tree to relate its markers to attachments that travel separately.
 */
#include "socketio/packet.h"

#include <array>

namespace moravel::sio {
namespace {

// JavaScript numbers hold integers exactly up to 2^53 - 1.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;
// Nine digits stay below 2^32, so std::stoul cannot overflow even where unsigned long has 32 bits.
constexpr std::size_t kMaxAttachmentDigits = 9;

// Socket.IO raises these names itself, so a peer's event may not carry one.
constexpr std::array<std::string_view, 6> kReservedEvents = {
    "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool payloadFits(PacketType type, const std::optional<Json>& data) {
  switch (type) {
    case PacketType::Connect:
      return !data || data->is_object();
    case PacketType::Disconnect:
      return !data;
    case PacketType::ConnectError:
      return !data || data->is_string() || data->is_object();
    case PacketType::Event:
    case PacketType::BinaryEvent: {
      if (!data || !data->is_array() || data->empty()) return false;
      const Json& name = (*data)[0];
      if (name.is_number()) return true;
      if (!name.is_string()) return false;
      for (auto reserved : kReservedEvents) {
        if (name.get_ref<const std::string&>() == reserved) return false;
      }
      return true;
    }
    case PacketType::Ack:
    case PacketType::BinaryAck:
      return data && data->is_array();
  }
  return false;
}

}  // namespace

// Reads "51-/chat,7[...]" as type 5, one attachment, namespace /chat and id 7, with dataStart at
// the bracket. When it returns nullopt, dataStart is left as it was.
std::optional<Packet> decodeHeader(std::string_view text, std::size_t& dataStart) {
  if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
  Packet packet;
  packet.type = static_cast<PacketType>(text[0] - '0');
  std::size_t i = 1;

  if (packet.isBinary()) {
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == start || i - start > kMaxAttachmentDigits || i >= text.size() || text[i] != '-') {
      return std::nullopt;
    }
    packet.attachments = std::stoul(std::string(text.substr(start, i - start)));
    ++i;
  }

  if (i < text.size() && text[i] == '/') {
    const auto comma = text.find(',', i);
    // Without a comma the namespace takes the rest of the text, leaving no id or payload.
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    packet.nsp = std::string(text.substr(i, end - i));
    i = comma == std::string_view::npos ? text.size() : comma + 1;
  }

  if (i < text.size() && isDigit(text[i])) {
    std::uint64_t id = 0;
    while (i < text.size() && isDigit(text[i])) {
      id = id * 10 + static_cast<std::uint64_t>(text[i] - '0');
      // Checked after each digit, so id is at most 2^53 - 1 before the next multiplication and
      // cannot wrap 64 bits.
      if (id > kMaxSafeInteger) return std::nullopt;
      ++i;
    }
    packet.id = id;
  }
  dataStart = i;
  return packet;
}

std::optional<Packet> decodePacket(std::string_view text, bool* malformedData) {
  std::size_t i = 0;
  auto header = decodeHeader(text, i);
  if (!header) return std::nullopt;
  Packet& packet = *header;
  if (i < text.size()) {
    packet.data = parseJson(text.substr(i));
    if (!packet.data) {
      // Set only when the payload does not parse, not for a bad header or a payload of the wrong
      // shape, so the decoder can tell these apart.
      if (malformedData) *malformedData = true;
      return std::nullopt;
    }
  }
  if (!payloadFits(packet.type, packet.data)) return std::nullopt;
  // An acknowledgement that names no call cannot be matched.
  if ((packet.type == PacketType::Ack || packet.type == PacketType::BinaryAck) && !packet.id) {
    return std::nullopt;
  }
  return packet;
}

std::string encodePacket(const Packet& packet) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(packet.type)));
  if (packet.isBinary()) {
    out += std::to_string(packet.attachments);
    out += '-';
  }
  if (packet.nsp != "/") {
    out += packet.nsp;
    out += ',';
  }
  if (packet.id) out += std::to_string(*packet.id);
  if (packet.data) out += dumpJson(*packet.data);
  return out;
}

namespace {

bool isPlaceholder(const Json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("_placeholder");
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool placeholdersValid(const Json& data, std::size_t count) {
  if (isPlaceholder(data)) {
    auto num = data.find("num");
    // With count 2, num may be 0 or 1; 2, -1 and 1.0 are refused. Markers may repeat a number, and
    // nothing inside a marker is walked.
    return num != data.end() && num->is_number_unsigned() && num->get<std::uint64_t>() < count;
  }
  if (data.is_array() || data.is_object()) {
    for (const auto& item : data) {
      if (!placeholdersValid(item, count)) return false;
    }
  }
  return true;
}

// Counts markers, not distinct numbers: two with the same num count twice.
std::size_t countPlaceholders(const Json& data) {
  if (isPlaceholder(data)) return 1;
  std::size_t n = 0;
  if (data.is_array() || data.is_object()) {
    for (const auto& item : data) n += countPlaceholders(item);
  }
  return n;
}

}  // namespace moravel::sio
