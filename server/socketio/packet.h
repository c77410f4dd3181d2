#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socketio/json.h"

namespace moravel::sio {

enum class PacketType : int {
  Connect = 0,
  Disconnect = 1,
  Event = 2,
  Ack = 3,
  ConnectError = 4,
  BinaryEvent = 5,
  BinaryAck = 6,
};

struct Packet {
  PacketType type = PacketType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;  // acknowledgement id
  std::optional<Json> data;
  std::size_t attachments = 0;  // binary packets only: how many byte messages follow

  bool isBinary() const { return type == PacketType::BinaryEvent || type == PacketType::BinaryAck; }
};

// One Socket.IO packet in its text form. nullopt when the text does not decode: unknown type,
// bad attachment count or ack id, JSON that does not parse or does not fit the type. When it
// failed only because its JSON does not parse, *malformedData says so.
std::optional<Packet> decodePacket(std::string_view text, bool* malformedData = nullptr);
std::string encodePacket(const Packet& packet);
// Everything before the JSON: type, attachment count, namespace and ack id; dataStart is where
// the JSON begins (the text's size when there is none).
std::optional<Packet> decodeHeader(std::string_view text, std::size_t& dataStart);

// True when every {"_placeholder":true,"num":N} in data names an attachment below count.
bool placeholdersValid(const Json& data, std::size_t count);
// Counts the placeholders in data (what a binary packet's attachment count must be).
std::size_t countPlaceholders(const Json& data);

}  // namespace moravel::sio
