/*
 * Assembles one connection's packets from text and binary messages. addText parses a packet and
 * finishes it at once unless it announces attachments; then it waits in building_ while addBinary
 * collects them. Both paths end in complete, which leaves the message in ready_ for take, so take
 * may only follow Ready.
 */
#include "socketio/decoder.h"

namespace moravel::sio {

Decoder::Status Decoder::addText(std::string_view text) {
  // Text in the middle of a binary packet's attachments breaks the stream.
  if (building_) return Status::Error;
  bool malformedData = false;
  auto packet = decodePacket(text, &malformedData);
  if (!packet) {
    // malformedData is set only after the header decoded, so text has a first character here.
    return malformedData && text[0] == '0' + static_cast<int>(PacketType::Event) ? Status::Ignored
                                                                                 : Status::Error;
  }
  Message message{std::move(*packet), {}};
  if (message.packet.attachments > kMaxAttachments) return Status::Error;
  if (message.packet.isBinary() && message.packet.attachments > 0) {
    building_ = std::move(message);
    buffered_ = 0;
    return Status::Pending;
  }
  return complete(std::move(message));
}

Decoder::Status Decoder::addBinary(std::string bytes) {
  if (!building_) return Status::Error;
  // Held attachments count against the same bound as any one message.
  buffered_ += bytes.size();
  if (buffered_ > maxBuffered_) return Status::Error;
  building_->attachments.push_back(std::move(bytes));
  if (building_->attachments.size() < building_->packet.attachments) return Status::Pending;
  Message message = std::move(*building_);
  building_.reset();
  return complete(std::move(message));
}

Decoder::Status Decoder::complete(Message message) {
  // decodePacket refuses binary packets without an array payload, so data is present here.
  if (message.packet.isBinary() &&
      !placeholdersValid(*message.packet.data, message.attachments.size())) {
    return Status::Error;
  }
  ready_ = std::move(message);
  return Status::Ready;
}

}  // namespace moravel::sio
