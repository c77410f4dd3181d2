/*
 * Checks the Engine.IO text formats without a session: single packets, polling bodies that join
 * several packets, Base64, error bodies and request targets. Valid packets are decoded and then
 * encoded again, and the result must equal the input, so both directions are held to one spelling.
 * Bad input must give an empty result, never a partial one.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "engineio/errors.h"
#include "engineio/packet.h"
#include "engineio/query.h"

namespace moravel::eio {
namespace {

struct PacketCase {
  const char* text;
  PacketType type;
  // A std::string built with an explicit length, because binary data may contain a zero byte that
  // would end a C string.
  std::string data;
  bool binary;
};

TEST(EngineIoPacket, DecodesEveryType) {
  const PacketCase cases[] = {
      // valid
      {"0{\"sid\":\"x\"}", PacketType::Open, "{\"sid\":\"x\"}", false},
      {"1", PacketType::Close, "", false},
      {"2", PacketType::Ping, "", false},
      {"2probe", PacketType::Ping, "probe", false},
      {"3probe", PacketType::Pong, "probe", false},
      {"4hello \xe2\x82\xac", PacketType::Message, "hello \xe2\x82\xac", false},
      {"4", PacketType::Message, "", false},
      {"5", PacketType::Upgrade, "", false},
      {"6", PacketType::Noop, "", false},
      {"bAQID", PacketType::Message, std::string("\x01\x02\x03", 3), true},
      {"bAAE=", PacketType::Message, std::string("\x00\x01", 2), true},
      {"b", PacketType::Message, "", true},
  };
  for (const auto& c : cases) {
    auto p = decodePacket(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->type, c.type) << c.text;
    EXPECT_EQ(p->data, c.data) << c.text;
    EXPECT_EQ(p->binary, c.binary) << c.text;
    // Encoding gives the same text back (padding included).
    EXPECT_EQ(encodePacket(*p), c.text);
    // The size worked out in advance must match the real text to the byte: for bAAE= that is 5,
    // the letter b and four Base64 characters.
    EXPECT_EQ(encodedSize(*p), encodePacket(*p).size());
  }
}

TEST(EngineIoPacket, RefusesBadText) {
  // invalid: empty, unknown type, bad Base64
  for (const char* text : {"", "7", "9x", "x", "a4", "b!!!!", "bA", "bAB=C"}) {
    // A lone A after the b carries only six bits, too few for a byte, and bAB=C has padding before
    // the end.
    EXPECT_FALSE(decodePacket(text)) << text;
  }
}

TEST(EngineIoPacket, PollingPayloads) {
  // The literals are split after each \x1e because a hex escape takes in every hex digit that
  // follows, and both b and 4 are hex digits.
  auto packets = decodePayload(
      "4a\x1e"
      "bAQI=\x1e"
      "3\x1e"
      "4");
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 4u);
  EXPECT_EQ((*packets)[0], (Packet{PacketType::Message, "a", false}));
  EXPECT_EQ((*packets)[1], (Packet{PacketType::Message, "\x01\x02", true}));
  EXPECT_EQ((*packets)[2], (Packet{PacketType::Pong, "", false}));
  EXPECT_EQ(encodePayload(*packets),
            "4a\x1e"
            "bAQI=\x1e"
            "3\x1e"
            "4");

  // One bad packet spoils the body, wherever it is; so does an empty record.
  for (const char* body : {"", "4a\x1e",
                           "\x1e"
                           "4a",
                           "4a\x1e"
                           "x",
                           "4a\x1e\x1e"
                           "4b"}) {
    // A separator at the start or end leaves an empty record beside it, so it is refused like two
    // in a row.
    EXPECT_FALSE(decodePayload(body)) << body;
  }
}

TEST(EngineIoBase64, RoundTripsAllLengths) {
  std::string bytes;
  for (int n = 0; n < 300; ++n) {
    EXPECT_EQ(base::base64Decode(base::base64Encode(bytes)), bytes);
    // Lengths 0 to 299 cover each remainder modulo 3, hence each padding. As 37 is odd, the first
    // 256 steps give every byte value once; n = 7 gives 259, stored as 3.
    bytes += static_cast<char>(n * 37);
  }
  EXPECT_EQ(base::base64Encode("Man"), "TWFu");
  EXPECT_EQ(base::base64Decode("TWE"), "Ma");  // padding optional
}

TEST(EngineIoErrors, BodiesMatchTheReferenceServer) {
  // Bodies are compared as whole strings, so key order and spacing count too.
  EXPECT_EQ(errorBody(Error::UnknownTransport), R"({"code":0,"message":"Transport unknown"})");
  EXPECT_EQ(errorBody(Error::UnknownSid), R"({"code":1,"message":"Session ID unknown"})");
  EXPECT_EQ(errorBody(Error::BadHandshakeMethod), R"({"code":2,"message":"Bad handshake method"})");
  EXPECT_EQ(errorBody(Error::BadRequest), R"({"code":3,"message":"Bad request"})");
  EXPECT_EQ(errorBody(Error::UnsupportedProtocolVersion),
            R"({"code":5,"message":"Unsupported protocol version"})");
}

TEST(EngineIoQuery, SplitsAndDecodes) {
  auto t = parseTarget("/socket.io/?EIO=4&transport=polling&t=Ab.0&sid=a%2Db&sid=second&x");
  EXPECT_EQ(t.path, "/socket.io/");
  EXPECT_EQ(*t.get("EIO"), "4");
  EXPECT_EQ(*t.get("transport"), "polling");
  EXPECT_EQ(*t.get("sid"), "a-b");  // first occurrence wins
  // A name without = is present with an empty value, unlike a missing one, for which get returns
  // null.
  EXPECT_EQ(*t.get("x"), "");
  EXPECT_EQ(t.get("missing"), nullptr);
  EXPECT_EQ(parseTarget("/p").query.size(), 0u);
  EXPECT_EQ(*parseTarget("/p?a=%").get("a"), "%");  // a stray % stays as it is
}

}  // namespace
}  // namespace moravel::eio
