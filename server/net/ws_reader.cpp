/*
 * Turns a masked client byte stream, cut at arbitrary points, into whole messages and pings. feed
 * passes the bytes to parse, which handles every complete frame and reports how far it got; the
 * unfinished tail waits in partial_ for the next call. Fragments gather in message_ until the
 * final one, while control frames may come in between without disturbing them.
 */
#include "net/ws_reader.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace moravel::net::ws {
namespace {

// Buffers above this are given back once empty, so a rare large message does not pin memory.
constexpr std::size_t kKeptCapacity = 4096;

// clear() would keep the capacity; swapping with an empty string frees it.
void release(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
}

// XORs eight bytes at a time, then the rest singly. For 13 bytes that is one wide step and five
// single ones; the wide steps end on a multiple of four, so key[i % 4] stays in step.
void unmask(char* data, std::size_t size, const unsigned char* key) {
  std::uint64_t wide;
  unsigned char pattern[8];
  for (int i = 0; i < 8; ++i) pattern[i] = key[i % 4];
  std::memcpy(&wide, pattern, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= wide;
    std::memcpy(data + i, &chunk, 8);
  }
  for (; i < size; ++i) data[i] = static_cast<char>(data[i] ^ key[i % 4]);
}

bool isControl(unsigned opcode) {
  return (opcode & 0x8) != 0;
}

}  // namespace

FrameReader::Result FrameReader::feed(char* data, std::size_t size, FrameEvents& events) {
  std::size_t consumed = 0;
  // With no tail waiting, frames are parsed in the caller's buffer and only the leftover is
  // copied.
  if (partial_.empty()) {
    const Result result = parse(data, size, consumed, events);
    partial_.assign(data + consumed, size - consumed);
    return result;
  }
  partial_.append(data, size);
  const Result result = parse(partial_.data(), partial_.size(), consumed, events);
  partial_.erase(0, consumed);
  if (partial_.empty()) release(partial_);
  return result;
}

FrameReader::Result FrameReader::parse(char* data, std::size_t size, std::size_t& consumed,
                                       FrameEvents& events) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t pos = 0;
  while (size - pos >= 2) {
    const unsigned char* h = bytes + pos;
    const bool fin = (h[0] & 0x80) != 0;
    const unsigned opcode = h[0] & 0x0F;
    // No extension was agreed, so reserved bits are errors; clients must mask every frame.
    if ((h[0] & 0x70) != 0 || (h[1] & 0x80) == 0) return fail(CloseCode::ProtocolError);
    // For a 200-byte payload this is 126 and the next two bytes are 0 and 200; with the mask the
    // header comes to 8 bytes.
    std::uint64_t length = h[1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (size - pos < 4) break;
      length = (std::uint64_t{h[2]} << 8) | h[3];
      header = 4;
    } else if (length == 127) {
      if (size - pos < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | h[i];
      if (length >> 63) return fail(CloseCode::ProtocolError);
      header = 10;
    }
    header += 4;
    if (isControl(opcode)) {
      if (!fin || length > 125) return fail(CloseCode::ProtocolError);
      if (opcode != 0x8 && opcode != 0x9 && opcode != 0xA) return fail(CloseCode::ProtocolError);
    } else {
      if (opcode > 0x2) return fail(CloseCode::ProtocolError);
      // A continuation needs a message to continue; a new message must wait for the last.
      if ((opcode == 0x0) != inMessage_) return fail(CloseCode::ProtocolError);
      // Decided from the header, before the payload is buffered: with a limit of 1000 and 600
      // bytes gathered, a 500-byte fragment is refused.
      if (length > maxMessage_ || message_.size() + length > maxMessage_) {
        return fail(CloseCode::TooBig);
      }
    }
    // An incomplete frame must stay masked, since it is parsed again from its header and a second
    // XOR would undo the first.
    if (size - pos < header || size - pos - header < length) break;
    char* payload = data + pos + header;
    unmask(payload, length, h + header - 4);
    pos += header + length;
    // Set before the frame is acted on, so feed drops it even when handling it ends the loop.
    consumed = pos;
    const std::string_view view(payload, length);

    if (opcode == 0x8) {
      // A close payload is either empty or starts with a two-byte code.
      if (length == 1) return fail(CloseCode::ProtocolError);
      return Result::Closed;
    }
    if (opcode == 0x9) {
      events.onPing(view);
      continue;
    }
    if (opcode == 0xA) continue;
    // Continuations carry no type of their own and keep that of the first fragment.
    if (opcode != 0x0) binary_ = opcode == 0x2;
    Result result = Result::More;
    if (fin && !inMessage_) {
      result = deliver(view, events);
    } else {
      message_.append(view);
      inMessage_ = !fin;
      if (fin) {
        result = deliver(message_, events);
        message_.clear();
        release(message_);
      }
    }
    if (result != Result::More) return result;
  }
  return Result::More;
}

// Text is checked as a whole message because a fragment may end in the middle of a character.
FrameReader::Result FrameReader::deliver(std::string_view data, FrameEvents& events) {
  if (!binary_ && !base::isValidUtf8(data)) return fail(CloseCode::InvalidPayload);
  return events.onMessage(data, binary_) ? Result::More : Result::Stopped;
}

FrameReader::Result FrameReader::fail(CloseCode code) {
  failure_ = code;
  return Result::Failed;
}

}  // namespace moravel::net::ws
