#include "signalling/signalling.h"

#include <gtest/gtest.h>

namespace moravel::signalling {
namespace {

struct Sent {
  std::string to;
  std::string event;
  Json payload;
};

class Recorder : public Outbox {
 public:
  void emit(const std::string& connection, const std::string& event, Json payload) override {
    sent.push_back({connection, event, std::move(payload)});
  }
  // Events of one name, in order, as "to:payload".
  std::vector<std::string> of(const std::string& event) const {
    std::vector<std::string> out;
    for (const auto& s : sent) {
      if (s.event == event) out.push_back(s.to + ":" + s.payload.dump());
    }
    return out;
  }
  std::vector<Sent> sent;
};

// Room codes come from a fixed byte sequence so tests can name them.
class SignallingTest : public ::testing::Test {
 protected:
  SignallingTest()
      : logic(out, [this] { return static_cast<unsigned char>(bytes[next++ % bytes.size()]); }) {}

  void send(const std::string& conn, Json args) { logic.onEvent(conn, args); }
  void registerAs(const std::string& conn, const std::string& user) {
    send(conn, Json::array({"register-user", {{"userId", user}}}));
  }
  std::string createRoom(const std::string& conn) {
    send(conn, Json::array({"create-room"}));
    return *logic.rooms().roomOf(conn);
  }

  Recorder out;
  std::vector<unsigned char> bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::size_t next = 0;
  Signalling logic;
};

TEST_F(SignallingTest, CreateRoomAnswersWithCodeAndLoneMember) {
  registerAs("a", "M-A");
  const std::string code = createRoom("a");
  EXPECT_EQ(code, "ABCDEF");
  EXPECT_EQ(out.of("room-joined"), (std::vector<std::string>{"a:{\"roomCode\":\"ABCDEF\"}"}));
  EXPECT_EQ(out.of("room-update"),
            (std::vector<std::string>{"a:{\"members\":[{\"userId\":\"M-A\"}]}"}));
  // A second room never reuses a live code.
  bytes = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  next = 0;
  EXPECT_EQ(createRoom("b"), "GHJKMN");
}

TEST_F(SignallingTest, JoinAnnouncesNewcomerToExistingMembersOnly) {
  registerAs("a", "M-A");
  registerAs("b", "M-B");
  const std::string code = createRoom("a");
  send("b", Json::array({"join-room", "ABCDEF"}));
  send("c", Json::array({"join-room", "  abcdef "}));      // trimmed, any case; c unregistered
  out.sent.erase(out.sent.begin(), out.sent.begin() + 2);  // a's create answers

  EXPECT_EQ(out.of("peer-joined"), (std::vector<std::string>{
                                       "a:{\"peerId\":\"b\"}",
                                       "a:{\"peerId\":\"c\"}",
                                       "b:{\"peerId\":\"c\"}",
                                   }));
  EXPECT_EQ(out.of("room-joined"), (std::vector<std::string>{"b:{\"roomCode\":\"ABCDEF\"}",
                                                             "c:{\"roomCode\":\"ABCDEF\"}"}));
  const std::string three =
      "{\"members\":[{\"userId\":\"M-A\"},{\"userId\":\"M-B\"},{\"userId\":null}]}";
  auto updates = out.of("room-update");
  ASSERT_EQ(updates.size(), 5u);  // two after b's join, three after c's
  EXPECT_EQ(std::vector<std::string>(updates.begin() + 2, updates.end()),
            (std::vector<std::string>{"a:" + three, "b:" + three, "c:" + three}));

  // c registering late refreshes everyone's list.
  out.sent.clear();
  registerAs("c", "M-C");
  EXPECT_EQ(out.of("room-update").size(), 3u);
  EXPECT_NE(out.sent[0].payload.dump().find("M-C"), std::string::npos);
  (void)code;
}

TEST_F(SignallingTest, UnknownOrMalformedJoinsGetNoAnswer) {
  createRoom("a");
  out.sent.clear();
  for (Json arg :
       {Json("null"), Json(nullptr), Json("ZZZZZZ"), Json(42), Json{{"roomCode", "ABCDEF"}}}) {
    send("b", Json::array({"join-room", arg}));
  }
  send("b", Json::array({"join-room"}));
  EXPECT_TRUE(out.sent.empty());
  EXPECT_FALSE(logic.rooms().roomOf("b"));
}

TEST_F(SignallingTest, MovingToAnotherRoomLeavesTheFirst) {
  registerAs("a", "M-A");
  registerAs("b", "M-B");
  const std::string first = createRoom("a");
  send("b", Json::array({"join-room", first}));
  out.sent.clear();
  const std::string second = createRoom("b");
  EXPECT_NE(first, second);
  EXPECT_EQ(out.of("peer-left"), (std::vector<std::string>{"a:{\"peerId\":\"b\"}"}));
  EXPECT_EQ(out.of("room-update"), (std::vector<std::string>{
                                       "a:{\"members\":[{\"userId\":\"M-A\"}]}",
                                       "b:{\"members\":[{\"userId\":\"M-B\"}]}",
                                   }));
  // The last one out deletes the room; its code then gets no answer.
  logic.onDisconnect("a");
  EXPECT_FALSE(logic.rooms().exists(first));
  out.sent.clear();
  send("c", Json::array({"join-room", first}));
  EXPECT_TRUE(out.sent.empty());
}

TEST_F(SignallingTest, RejoiningTheSameRoomAnnouncesNobody) {
  const std::string code = createRoom("a");
  send("b", Json::array({"join-room", code}));
  out.sent.clear();
  send("b", Json::array({"join-room", code}));
  EXPECT_TRUE(out.of("peer-joined").empty());
  EXPECT_TRUE(out.of("peer-left").empty());
  EXPECT_EQ(out.of("room-joined").size(), 1u);
  EXPECT_EQ(logic.rooms().members(code).size(), 2u);
}

TEST_F(SignallingTest, RelayOnlyInsideTheRoomWithPayloadUnchanged) {
  const std::string code = createRoom("a");
  send("b", Json::array({"join-room", code}));
  createRoom("x");  // another room
  out.sent.clear();

  const Json offer = Json::parse(R"({"type":"offer","sdp":"v=0\r\n","zeta":1,"alpha":2})");
  send("a", Json::array({"offer", {{"target", "b"}, {"offer", offer}}}));
  send("b", Json::array({"answer", {{"target", "a"}, {"answer", {{"type", "answer"}}}}}));
  send("a",
       Json::array({"ice-candidate", {{"target", "b"}, {"candidate", {{"candidate", "c1"}}}}}));
  ASSERT_EQ(out.sent.size(), 3u);
  EXPECT_EQ(out.sent[0].to, "b");
  EXPECT_EQ(out.sent[0].event, "offer-received");
  EXPECT_EQ(out.sent[0].payload.dump(),
            R"({"from":"a","offer":{"type":"offer","sdp":"v=0\r\n","zeta":1,"alpha":2}})");
  EXPECT_EQ(out.of("answer-received"),
            (std::vector<std::string>{R"(a:{"from":"b","answer":{"type":"answer"}})"}));
  EXPECT_EQ(out.of("ice-candidate-received"),
            (std::vector<std::string>{R"(b:{"from":"a","candidate":{"candidate":"c1"}})"}));

  out.sent.clear();
  // Not delivered: outside the room, to nobody, to oneself, or malformed.
  const Json notDelivered[] = {
      Json::array({"offer", {{"target", "x"}, {"offer", offer}}}),
      Json::array({"offer", {{"target", "nobody"}, {"offer", offer}}}),
      Json::array({"offer", {{"target", "a"}, {"offer", offer}}}),
      Json::array({"offer", {{"offer", offer}}}),
      Json::array({"offer", {{"target", 5}, {"offer", offer}}}),
      Json::array({"offer", {{"target", "b"}}}),
      Json::array({"offer", {{"target", "b"}, {"offer", "text"}}}),
      Json::array({"ice-candidate", {{"target", "b"}, {"candidate", nullptr}}}),
      Json::array({"answer", "b"}),
      Json::array({"offer"}),
  };
  for (const auto& args : notDelivered) send("a", args);
  // A sender in no room reaches no one either.
  send("lonely", Json::array({"offer", {{"target", "b"}, {"offer", offer}}}));
  EXPECT_TRUE(out.sent.empty());
}

TEST_F(SignallingTest, InvitesAndFriendRequestsCarryTheRegisteredSender) {
  registerAs("a", "M-A");
  registerAs("b", "M-B");
  send("a",
       Json::array({"send-invite",
                    {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}, {"fromUserId", "M-FAKE"}}}));
  send("a", Json::array({"send-invite", {{"targetUserId", "M-B"}, {"roomCode", nullptr}}}));
  send("a",
       Json::array({"add-friend-request", {{"targetUserId", "M-B"}, {"newFriendId", "M-FAKE"}}}));
  EXPECT_EQ(out.of("receive-invite"), (std::vector<std::string>{
                                          R"(b:{"fromUserId":"M-A","roomCode":"ABCDEF"})",
                                          R"(b:{"fromUserId":"M-A","roomCode":null})",
                                      }));
  EXPECT_EQ(out.of("friend-added-notify"),
            (std::vector<std::string>{R"(b:{"newFriendId":"M-A"})"}));

  out.sent.clear();
  // Unregistered sender, unknown target, wrong types: nothing.
  send("u", Json::array({"send-invite", {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}}}));
  send("u", Json::array({"add-friend-request", {{"targetUserId", "M-B"}}}));
  send("a", Json::array({"send-invite", {{"targetUserId", "M-Z"}, {"roomCode", "ABCDEF"}}}));
  send("a", Json::array({"send-invite", {{"targetUserId", "M-B"}, {"roomCode", 7}}}));
  send("a", Json::array({"send-invite", {{"targetUserId", "M-B"}}}));
  send("a", Json::array({"add-friend-request", {{"targetUserId", 1}}}));
  send("a", Json::array({"add-friend-request", "M-B"}));
  send("a", Json::array({"register-user", {{"userId", 5}}}));
  send("a", Json::array({"register-user"}));
  EXPECT_TRUE(out.sent.empty());
  EXPECT_EQ(logic.users().userOf("a"), "M-A");
}

TEST_F(SignallingTest, ReconnectionMovesTheRouteAndOldCloseKeepsIt) {
  registerAs("old", "M-B");
  registerAs("new", "M-B");
  registerAs("a", "M-A");
  logic.onDisconnect("old");
  send("a", Json::array({"send-invite", {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}}}));
  EXPECT_EQ(out.of("receive-invite"),
            (std::vector<std::string>{R"(new:{"fromUserId":"M-A","roomCode":"ABCDEF"})"}));
}

TEST_F(SignallingTest, DisconnectTellsTheRoom) {
  registerAs("a", "M-A");
  const std::string code = createRoom("a");
  send("b", Json::array({"join-room", code}));
  send("c", Json::array({"join-room", code}));
  out.sent.clear();
  logic.onDisconnect("b");
  EXPECT_EQ(out.of("peer-left"),
            (std::vector<std::string>{"a:{\"peerId\":\"b\"}", "c:{\"peerId\":\"b\"}"}));
  EXPECT_EQ(out.of("room-update"),
            (std::vector<std::string>{R"(a:{"members":[{"userId":"M-A"},{"userId":null}]})",
                                      R"(c:{"members":[{"userId":"M-A"},{"userId":null}]})"}));
  logic.onDisconnect("b");  // twice is harmless
  logic.onDisconnect("never-seen");
}

TEST_F(SignallingTest, UnknownEventsAndOddShapesAreIgnored) {
  for (const Json& args : {Json::array({"nope", 1}), Json::array({7}), Json::array(),
                           Json::object(), Json("create-room")}) {
    send("a", args);
  }
  EXPECT_TRUE(out.sent.empty());
}

}  // namespace
}  // namespace moravel::signalling
