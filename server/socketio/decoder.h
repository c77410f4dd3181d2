#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socketio/packet.h"

namespace moravel::sio {

// A packet with its byte attachments, in the order they arrived.
struct Message {
  Packet packet;
  std::vector<std::string> attachments;
};

// Turns the Engine.IO messages of one connection into Socket.IO packets, collecting the byte
// attachments that follow a binary packet.
class Decoder {
 public:
  // A binary packet may announce this many attachments at most; no event needs more.
  static constexpr std::size_t kMaxAttachments = 16;

  // maxBuffered bounds the bytes of one packet's attachments held until the last arrives.
  explicit Decoder(std::size_t maxBuffered = std::size_t{1} << 20) : maxBuffered_(maxBuffered) {}

  // Ignored: an event whose arguments are not JSON, dropped without ending the connection.
  enum class Status { Pending, Ready, Ignored, Error };

  Status addText(std::string_view text);
  Status addBinary(std::string bytes);
  // The packet completed by the last call that returned Ready.
  Message take() { return std::move(*ready_); }
  // True while the attachments of a binary packet are awaited.
  bool collecting() const { return building_.has_value(); }

 private:
  Status complete(Message message);

  std::size_t maxBuffered_;
  std::size_t buffered_ = 0;
  std::optional<Message> building_;
  std::optional<Message> ready_;
};

}  // namespace moravel::sio
