// Client frames into messages: masking, fragments, bytes split anywhere, and what a server must
// refuse.
#include "net/ws_reader.h"

#include <gtest/gtest.h>

namespace moravel::net::ws {
namespace {

// Copies each payload into its own string, because the views point into memory that may not
// outlast the callback. Setting keepReading to false makes the reader stop after the message just
// delivered.
struct Recorder : FrameEvents {
  bool onMessage(std::string_view data, bool binary) override {
    messages.emplace_back(std::string(data), binary);
    return keepReading;
  }
  void onPing(std::string_view payload) override { pings.emplace_back(payload); }

  std::vector<std::pair<std::string, bool>> messages;
  std::vector<std::string> pings;
  bool keepReading = true;
};

// A client frame: masked with a fixed key.
std::string frame(unsigned opcode, std::string_view payload, bool fin = true, bool mask = true) {
  std::string out;
  // The top bit marks the last fragment and the low bits carry the opcode: a final text frame
  // starts with 0x81, an unfinished one with 0x01.
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const char maskBit = mask ? '\x80' : 0;
  // Lengths up to 125 fit in the second byte beside the mask bit. 126 there announces a 16-bit
  // length and 127 a 64-bit one, both big-endian: 300 becomes 126, 0x01, 0x2C.
  if (payload.size() < 126) {
    out += static_cast<char>(maskBit | static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(maskBit | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      out += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF);
    }
  }
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  if (mask) out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The key repeats every four bytes, and applying the same XOR again restores the payload: 'x'
    // (0x78) with 0x12 gives 0x6A.
    out += mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  }
  return out;
}

// Takes the bytes by value so that feed gets a writable buffer of its own, even when the caller's
// string is const.
FrameReader::Result feedAll(FrameReader& reader, std::string bytes, Recorder& events) {
  return reader.feed(bytes.data(), bytes.size(), events);
}

TEST(WsReader, MessagesArriveWholeHoweverTheBytesAreSplit) {
  const std::string big(70000, 'b');
  // Covers all three length encodings. The text "40123" comes in three fragments with a ping
  // between them, which must be reported without disturbing the message being assembled. The final
  // pong must leave no trace.
  const std::string stream = frame(1, "4hello") + frame(2, std::string("\x00\xff", 2)) +
                             frame(1, "40", false) + frame(0, "12", false) + frame(9, "p") +
                             frame(0, "3") + frame(1, std::string(300, 'm')) + frame(2, big) +
                             frame(10, "pong ignored");
  // Small steps cut through headers, lengths and mask keys as well as payloads; the last step
  // feeds the whole stream at once.
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    FrameReader reader(100000);
    Recorder events;
    for (std::size_t i = 0; i < stream.size(); i += step) {
      std::string chunk = stream.substr(i, step);
      ASSERT_EQ(reader.feed(chunk.data(), chunk.size(), events), FrameReader::Result::More)
          << "step " << step << " at " << i << " code " << static_cast<int>(reader.failure());
    }
    ASSERT_EQ(events.messages.size(), 5u) << "step " << step;
    EXPECT_EQ(events.messages[0], (std::pair<std::string, bool>{"4hello", false}));
    EXPECT_EQ(events.messages[1], (std::pair<std::string, bool>{std::string("\x00\xff", 2), true}));
    EXPECT_EQ(events.messages[2], (std::pair<std::string, bool>{"40123", false}));
    EXPECT_EQ(events.messages[3].first, std::string(300, 'm'));
    EXPECT_EQ(events.messages[4].first, big);
    EXPECT_EQ(events.pings, std::vector<std::string>{"p"});
    EXPECT_EQ(reader.held(), 0u);
  }
}

TEST(WsReader, RefusesWhatAServerMustRefuse) {
  // The reader's limit here is 10 bytes, so 11 fail in one frame and 6 + 6 fail across fragments.
  // The 126-byte ping is also over it but must count as a protocol error. 0xC1 is a final text
  // frame with one reserved bit set, and ED A0 80 would encode the surrogate U+D800.
  const struct {
    const char* label;
    std::string bytes;
    CloseCode code;
  } cases[] = {
      {"unmasked", frame(1, "x", true, false), CloseCode::ProtocolError},
      {"reserved bit", std::string(1, '\xC1') + frame(1, "x").substr(1), CloseCode::ProtocolError},
      {"unknown opcode", frame(3, "x"), CloseCode::ProtocolError},
      {"unknown control", frame(11, "x"), CloseCode::ProtocolError},
      {"fragmented ping", frame(9, "x", false), CloseCode::ProtocolError},
      {"long ping", frame(9, std::string(126, 'x')), CloseCode::ProtocolError},
      {"continuation first", frame(0, "x"), CloseCode::ProtocolError},
      {"new message mid-fragments", frame(1, "a", false) + frame(1, "b"), CloseCode::ProtocolError},
      {"close with one byte", frame(8, "x"), CloseCode::ProtocolError},
      {"too big", frame(2, std::string(11, 'x')), CloseCode::TooBig},
      {"too big in fragments", frame(2, "123456", false) + frame(0, "123456"), CloseCode::TooBig},
      {"invalid UTF-8", frame(1, "\xc3("), CloseCode::InvalidPayload},
      {"surrogate in UTF-8", frame(1, "\xed\xa0\x80"), CloseCode::InvalidPayload},
  };
  for (const auto& c : cases) {
    FrameReader reader(10);
    Recorder events;
    EXPECT_EQ(feedAll(reader, c.bytes, events), FrameReader::Result::Failed) << c.label;
    EXPECT_EQ(reader.failure(), c.code) << c.label;
  }
  // A header that announces a huge frame is refused before its payload arrives.
  FrameReader reader(1000);
  Recorder events;
  // 14 bytes are the complete header: 2 fixed, 8 of length and 4 of mask key. Not one payload byte
  // is fed.
  std::string header = frame(2, std::string(70000, 'x')).substr(0, 14);
  EXPECT_EQ(reader.feed(header.data(), header.size(), events), FrameReader::Result::Failed);
}

TEST(WsReader, CloseFrameAndStopEndTheStream) {
  FrameReader reader(100);
  Recorder events;
  // The close payload 0x03E8 is status 1000. The text frame behind it is in the same buffer but
  // must not be delivered.
  EXPECT_EQ(feedAll(reader, frame(1, "a") + frame(8, "\x03\xe8") + frame(1, "b"), events),
            FrameReader::Result::Closed);
  EXPECT_EQ(events.messages.size(), 1u);

  // A handler that stops reading keeps the rest for later.
  FrameReader stopping(100);
  Recorder stopper;
  stopper.keepReading = false;
  // The buffer passed to feed dies with this call, so the reader has to keep its own copy of the
  // unread "b" frame.
  EXPECT_EQ(feedAll(stopping, frame(1, "a") + frame(1, "b"), stopper),
            FrameReader::Result::Stopped);
  EXPECT_EQ(stopper.messages.size(), 1u);
  stopper.keepReading = true;
  // Feeding "c" first delivers the "b" left over from the stopped call, so the order of arrival is
  // kept.
  EXPECT_EQ(feedAll(stopping, frame(1, "c"), stopper), FrameReader::Result::More);
  ASSERT_EQ(stopper.messages.size(), 3u);
  EXPECT_EQ(stopper.messages[1].first, "b");
  EXPECT_EQ(stopper.messages[2].first, "c");
}

}  // namespace
}  // namespace moravel::net::ws
