#include <gtest/gtest.h>

#include "socketio/decoder.h"
#include "socketio/packet.h"

namespace moravel::sio {
namespace {

TEST(SocketIoPacket, ValidPacketsRoundTrip) {
  // Each text decodes and encodes back to itself (compact JSON, key order kept).
  for (const char* text : {
           "0",
           "0{\"token\":\"abc\",\"a\":1}",
           "0/custom,",
           "0/custom,{\"z\":1,\"a\":2}",
           "1",
           "1/custom,",
           "2[\"create-room\"]",
           "2[\"offer\",{\"target\":\"x\",\"offer\":{\"type\":\"offer\",\"sdp\":\"v=0\"}}]",
           "2/custom,[\"ev\",1,null,true]",
           "212[\"message-with-ack\",\"x\"]",
           "2/custom,7[\"ev\"]",
           "2[42]",
           "3/custom,5[\"ok\"]",
           "31[]",
           "4{\"message\":\"Invalid namespace\"}",
           "4/custom,\"refused\"",
           "51-[\"message\",{\"_placeholder\":true,\"num\":0}]",
           "52-/"
           "custom,9[\"m\",{\"_placeholder\":true,\"num\":1},{\"_placeholder\":true,\"num\":0}]",
           "61-3[{\"_placeholder\":true,\"num\":0}]",
       }) {
    auto p = decodePacket(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(encodePacket(*p), text);
  }
}

TEST(SocketIoPacket, FieldsOfTheTrickyForms) {
  // Namespace with no trailing comma, and an id right after the type.
  auto connect = decodePacket("0/custom");
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->nsp, "/custom");
  EXPECT_FALSE(connect->data);
  auto disconnect = decodePacket("1/custom");
  ASSERT_TRUE(disconnect);
  EXPECT_EQ(disconnect->type, PacketType::Disconnect);
  EXPECT_EQ(disconnect->nsp, "/custom");

  auto ack = decodePacket("2/custom,123[\"e\"]");
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->id, 123u);
  auto binary = decodePacket("52-[\"e\",{\"_placeholder\":true,\"num\":1}]");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->attachments, 2u);
  EXPECT_EQ(binary->nsp, "/");
}

TEST(SocketIoPacket, InvalidPacketsAreRefused) {
  for (const char* text : {
           "",                          // nothing
           "7",                         // unknown type
           "x[\"e\"]",                  //
           "2",                         // EVENT without data
           "2{}",                       // EVENT data not an array
           "2[]",                       // empty array
           "2[{}]",                     // name neither string nor number
           "2[\"connect\"]",            // reserved event names
           "2[\"disconnect\",1]",       //
           "2[\"e\"",                   // JSON cut off
           "2[\"e\"]x",                 // trailing garbage
           "2[\"e\",'a']",              // not JSON
           "0\"str\"",                  // CONNECT data not an object
           "0[1]",                      //
           "1{}",                       // DISCONNECT with data
           "3[]",                       // ACK without id
           "3{}",                       //
           "29007199254740992[\"e\"]",  // ack id past 2^53-1
           "5[\"e\"]",                  // binary without count
           "5x-[\"e\"]",                // bad count
           "51[\"e\"]",                 // count without '-'
           "51234567890-[\"e\"]",       // absurd count
           "4[1]",                      // CONNECT_ERROR with an array
       }) {
    EXPECT_FALSE(decodePacket(text)) << text;
  }
}

TEST(SocketIoPacket, DeepNestingIsRefused) {
  const std::string deep = "2[\"e\"," + std::string(100, '[') + std::string(100, ']') + "]";
  EXPECT_FALSE(decodePacket(deep));
  const std::string ok = "2[\"e\"," + std::string(20, '[') + std::string(20, ']') + "]";
  EXPECT_TRUE(decodePacket(ok));
  // Brackets inside strings do not count.
  EXPECT_TRUE(decodePacket("2[\"e\",\"" + std::string(200, '[') + "\\\"\"]"));
}

TEST(SocketIoDecoder, CollectsAttachmentsInOrder) {
  Decoder d;
  ASSERT_EQ(d.addText("52-[\"m\",{\"_placeholder\":true,\"num\":0},"
                      "{\"_placeholder\":true,\"num\":1}]"),
            Decoder::Status::Pending);
  ASSERT_EQ(d.addBinary("first"), Decoder::Status::Pending);
  ASSERT_EQ(d.addBinary("second"), Decoder::Status::Ready);
  Message m = d.take();
  EXPECT_EQ(m.packet.type, PacketType::BinaryEvent);
  EXPECT_EQ(m.attachments, (std::vector<std::string>{"first", "second"}));
  // The decoder is ready for the next packet.
  EXPECT_EQ(d.addText("2[\"e\"]"), Decoder::Status::Ready);
  EXPECT_EQ(d.addText("50-[\"none\"]"), Decoder::Status::Ready);
}

TEST(SocketIoDecoder, BrokenSequences) {
  {
    Decoder d;  // bytes with no binary packet announced
    EXPECT_EQ(d.addBinary("x"), Decoder::Status::Error);
  }
  {
    Decoder d;  // text while attachments are awaited
    ASSERT_EQ(d.addText("51-[\"m\",{\"_placeholder\":true,\"num\":0}]"), Decoder::Status::Pending);
    EXPECT_EQ(d.addText("2[\"e\"]"), Decoder::Status::Error);
  }
  {
    Decoder d;  // placeholder naming an attachment that does not exist
    ASSERT_EQ(d.addText("51-[\"m\",{\"_placeholder\":true,\"num\":1}]"), Decoder::Status::Pending);
    EXPECT_EQ(d.addBinary("x"), Decoder::Status::Error);
  }
  {
    Decoder d;
    ASSERT_EQ(d.addText("51-[\"m\",{\"_placeholder\":true,\"num\":\"0\"}]"),
              Decoder::Status::Pending);
    EXPECT_EQ(d.addBinary("x"), Decoder::Status::Error);
  }
}

// A packet that announces attachments without end, or holds more bytes than one message may,
// must not make the server keep what follows.
TEST(SocketIoDecoder, AttachmentsAreBounded) {
  const auto announce = [](int count) {
    std::string text = std::to_string(count) + "-[\"m\"";
    for (int i = 0; i < count; ++i)
      text += ",{\"_placeholder\":true,\"num\":" + std::to_string(i) + "}";
    return "5" + text + "]";
  };
  EXPECT_EQ(Decoder().addText(announce(16)), Decoder::Status::Pending);
  EXPECT_EQ(Decoder().addText(announce(17)), Decoder::Status::Error);
  EXPECT_EQ(Decoder().addText("5999999999-[\"m\"]"), Decoder::Status::Error);

  Decoder d(10);
  ASSERT_EQ(d.addText(announce(3)), Decoder::Status::Pending);
  EXPECT_EQ(d.addBinary("12345"), Decoder::Status::Pending);
  EXPECT_EQ(d.addBinary("12345"), Decoder::Status::Pending);
  EXPECT_EQ(d.addBinary("1"), Decoder::Status::Error);  // 11 bytes held
  // Each packet has the whole allowance again.
  Decoder e(10);
  ASSERT_EQ(e.addText(announce(1)), Decoder::Status::Pending);
  ASSERT_EQ(e.addBinary("1234567890"), Decoder::Status::Ready);
  ASSERT_EQ(e.addText(announce(1)), Decoder::Status::Pending);
  EXPECT_EQ(e.addBinary("1234567890"), Decoder::Status::Ready);
}

TEST(SocketIoPacket, EncodesServerPackets) {
  Packet p;
  p.type = PacketType::Connect;
  p.data = Json{{"sid", "abc"}};
  EXPECT_EQ(encodePacket(p), "0{\"sid\":\"abc\"}");
  p.nsp = "/custom";
  EXPECT_EQ(encodePacket(p), "0/custom,{\"sid\":\"abc\"}");
  p.type = PacketType::ConnectError;
  p.data = Json{{"message", "Invalid namespace"}};
  p.nsp = "/nope";
  EXPECT_EQ(encodePacket(p), "4/nope,{\"message\":\"Invalid namespace\"}");
}

}  // namespace
}  // namespace moravel::sio
