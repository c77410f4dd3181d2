#include <gtest/gtest.h>

#include <vector>

#include "app/cli.h"
#include "cluster/redis_address.h"
#include "cluster/room_log.h"
#include "cluster/wire.h"
#include "signalling/signalling.h"

namespace moravel::cluster {
namespace {

TEST(RedisAddress, WhatTheFlagTakes) {
  struct Case {
    const char* url;
    bool ok;
    const char* host = "";
    int port = 0;
    int database = 0;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 0},
      {"redis://redis.internal", true, "redis.internal", 6379, 0},
      {"redis://10.0.0.5:6379/3", true, "10.0.0.5", 6379, 3},
      {"redis://[::1]:7000/1", true, "::1", 7000, 1},
      {"redis://[::1]", true, "::1", 6379, 0},
      {"http://127.0.0.1:6379", false},
      {"redis://", false},
      {"redis://:6379", false},
      {"redis://host:", false},
      {"redis://host:0", false},
      {"redis://host:65536", false},
      {"redis://host:6379/16", false},
      {"redis://host:6379/", false},
      {"redis://user:secret@host:6379", false},
      {"redis://::1:6379", false},
      {"redis://[::1:6379", false},
  };
  for (const auto& c : cases) {
    auto address = parseRedisAddress(c.url);
    ASSERT_EQ(address.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(address->host, c.host) << c.url;
    EXPECT_EQ(address->port, c.port) << c.url;
    EXPECT_EQ(address->database, c.database) << c.url;
  }
}

TEST(ClusterFlags, RedisAndInstanceId) {
  auto clustered =
      app::parseCommandLine({"--redis", "redis://127.0.0.1:6379/2", "--instance-id", "eu-1.a_b"});
  ASSERT_TRUE(clustered.settings) << clustered.error;
  EXPECT_EQ(clustered.settings->redisUrl, "redis://127.0.0.1:6379/2");
  EXPECT_EQ(clustered.settings->instanceId, "eu-1.a_b");
  EXPECT_TRUE(app::parseCommandLine({}).settings->redisUrl.empty());
  auto timed = app::parseCommandLine(
      {"--redis", "redis://h", "--heartbeat-interval", "250", "--heartbeat-lifetime", "500"});
  ASSERT_TRUE(timed.settings) << timed.error;
  EXPECT_EQ(timed.settings->heartbeatInterval, std::chrono::milliseconds(250));
  EXPECT_EQ(timed.settings->heartbeatLifetime, std::chrono::milliseconds(500));

  for (std::vector<std::string> bad :
       {std::vector<std::string>{"--redis", "127.0.0.1:6379"},
        {"--redis", "redis://h", "--instance-id", "a b"},
        {"--redis", "redis://h", "--instance-id", std::string(65, 'a')},
        {"--instance-id", "alone"},
        {"--heartbeat-interval", "500"},
        {"--redis", "redis://h", "--heartbeat-interval", "99"},
        {"--redis", "redis://h", "--heartbeat-lifetime", "1999"},
        {"--redis", "redis://h", "--heartbeat-interval", "2000", "--heartbeat-lifetime", "3999"}}) {
    auto result = app::parseCommandLine(bad);
    EXPECT_FALSE(result.settings) << bad.back();
    EXPECT_FALSE(result.error.empty());
  }
}

TEST(StateNews, RoundTripsAndRefusesOtherShapes) {
  const signalling::MemberState full{"conn-1", "ABCDEF", "U-1", "pk"};
  const signalling::MemberState bare{"conn-2", std::nullopt, std::nullopt, std::nullopt};
  for (const auto& state : {full, bare}) {
    auto news = decodeStateNews(encodeMemberNews("i1", state));
    ASSERT_TRUE(news && std::holds_alternative<MemberNews>(*news));
    EXPECT_EQ(std::get<MemberNews>(*news).instance, "i1");
    EXPECT_EQ(std::get<MemberNews>(*news).state, state);
  }
  auto left = decodeStateNews(encodeMemberLeft("i2", "conn-3"));
  ASSERT_TRUE(left && std::holds_alternative<MemberLeft>(*left));
  EXPECT_EQ(std::get<MemberLeft>(*left).connection, "conn-3");
  auto synced = decodeStateNews(encodeInstanceSynced("i3"));
  ASSERT_TRUE(synced && std::holds_alternative<InstanceSynced>(*synced));
  EXPECT_EQ(std::get<InstanceSynced>(*synced).instance, "i3");

  for (const char* bad :
       {"", "[]", "{\"kind\":\"member\"}", "{\"kind\":\"left\",\"instance\":\"i\"}",
        "{\"kind\":\"member\",\"instance\":\"i\",\"connection\":\"c\",\"room\":5}",
        "{\"kind\":\"other\",\"instance\":\"i\",\"connection\":\"c\"}", "{nope"}) {
    EXPECT_FALSE(decodeStateNews(bad)) << bad;
  }
}

TEST(DeliveryBatch, KeepsOrderAndPayloadBytesAndStopsAtACut) {
  std::string batch;
  appendDelivery(batch, "c1", "offer-received", "{\"sdp\":\"a\\nb\"}");
  appendDelivery(batch, "c2", "peer-left", "{\"peerId\":\"x\"}");
  appendDelivery(batch, "c1", "room-update", "{}");
  std::vector<std::string> seen;
  ASSERT_TRUE(readDeliveries(batch, [&](auto connection, auto event, auto payload) {
    seen.push_back(std::string(connection) + "|" + std::string(event) + "|" + std::string(payload));
  }));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"c1|offer-received|{\"sdp\":\"a\\nb\"}",
                                      "c2|peer-left|{\"peerId\":\"x\"}", "c1|room-update|{}"}));
  seen.clear();
  EXPECT_FALSE(readDeliveries(batch.substr(0, batch.size() - 1),
                              [&](auto, auto, auto) { seen.push_back(""); }));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(readDeliveries("c1\nevent\n99\n{}", [](auto, auto, auto) {}));
  EXPECT_FALSE(readDeliveries("c1\nevent\nx\n{}", [](auto, auto, auto) {}));
}

// The mirror of another instance's members: its rooms and routes count here, nobody is told.
TEST(SignallingMirror, RemoteMembersShareRoomsAndRoutesSilently) {
  struct Recorder : signalling::Outbox {
    void emit(const std::string& connection, const std::string& event, signalling::Json) override {
      events.push_back(connection + ":" + event);
    }
    std::vector<std::string> events;
  } out;
  struct Observer : signalling::MemberObserver {
    void memberChanged(const signalling::MemberState& state) override { changed.push_back(state); }
    void memberGone(const std::string& connection) override { gone.push_back(connection); }
    std::vector<signalling::MemberState> changed;
    std::vector<std::string> gone;
  } observer;
  unsigned char next = 0;
  signalling::Signalling logic(out, [&next] { return next++; });
  logic.setObserver(&observer);

  logic.mirror({"remote", "ABCDEF", "R-1", "key"});
  EXPECT_TRUE(out.events.empty());
  EXPECT_TRUE(observer.changed.empty());
  EXPECT_EQ(logic.users().connectionOf("R-1"), "remote");

  logic.onConnect("local", "10.0.0.1");
  logic.onEvent("local", signalling::Json::array({"register-user", {{"userId", "L-1"}}}));
  logic.onEvent("local", signalling::Json::array({"join-room", "abcdef"}));
  ASSERT_FALSE(observer.changed.empty());
  EXPECT_EQ(observer.changed.back(),
            (signalling::MemberState{"local", "ABCDEF", "L-1", std::nullopt}));
  // The remote member hears of the newcomer through the outbox, as any member would.
  EXPECT_NE(std::find(out.events.begin(), out.events.end(), "remote:peer-joined"),
            out.events.end());

  out.events.clear();
  logic.mirrorGone("remote");
  EXPECT_TRUE(out.events.empty());
  EXPECT_FALSE(logic.users().connectionOf("R-1"));
  EXPECT_EQ(logic.rooms().members("ABCDEF"), std::vector<std::string>{"local"});
  logic.onDisconnect("local");
  EXPECT_EQ(observer.gone, std::vector<std::string>{"local"});
}

// As the room script publishes a change.
TEST(RoomNews, ReadsWhatTheScriptPublishes) {
  using signalling::RoomChange;
  auto joined = decodeRoomNews("ABCDEF\n7\njoined\nc3\nc1 c2 c3");
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->sequence, 7u);
  EXPECT_EQ(joined->news.code, "ABCDEF");
  EXPECT_EQ(joined->news.change, RoomChange::Joined);
  EXPECT_EQ(joined->news.connection, "c3");
  EXPECT_EQ(joined->news.members, (std::vector<std::string>{"c1", "c2", "c3"}));
  // The last member gone: an empty list.
  auto emptied = decodeRoomNews("ABCDEF\n8\nleft\nc1\n");
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->news.change, RoomChange::Left);
  EXPECT_TRUE(emptied->news.members.empty());
  EXPECT_EQ(decodeRoomNews("ABCDEF\n9\ndropped\nc2\nc1")->news.change, RoomChange::Dropped);
  EXPECT_EQ(decodeRoomNews("ABCDEF\n9\nlisted\nc2\nc1 c2")->news.change, RoomChange::Listed);

  for (const char* bad :
       {"", "ABCDEF\n7\njoined\nc3", "ABCDEF\nx\njoined\nc3\nc3", "ABCDEF\n-1\njoined\nc3\nc3",
        "ABCDEF\n7\nrestored\nc3\nc3", "\n7\njoined\nc3\nc3", "ABCDEF\n7\njoined\n\nc3"}) {
    EXPECT_FALSE(decodeRoomNews(bad)) << bad;
  }
}

// In a cluster the changes to rooms are only recorded where they happen; what the members hear
// comes from the ordered news, with its list, whatever this process's own view of the room.
TEST(SignallingRoomOrder, RecordsChangesAndAnnouncesTheOrderedList) {
  using signalling::RoomChange;
  struct Recorder : signalling::Outbox {
    void emit(const std::string& connection, const std::string& event,
              signalling::Json payload) override {
      events.push_back(connection + ":" + event + ":" + payload.dump());
    }
    std::vector<std::string> events;
  } out;
  struct Order : signalling::RoomOrder {
    void record(RoomChange change, const std::string& code,
                const std::string& connection) override {
      recorded.push_back(std::to_string(static_cast<int>(change)) + " " + code + " " + connection);
    }
    std::vector<std::string> recorded;
  } order;
  unsigned char next = 0;
  signalling::Signalling logic(out, [&next] { return next++; });
  logic.setRoomOrder(&order);
  logic.mirror({"remote", "ABCDEF", "R-1", std::nullopt});

  logic.onConnect("local", "10.0.0.1");
  logic.onEvent("local", signalling::Json::array({"join-room", "abcdef"}));
  EXPECT_EQ(out.events, std::vector<std::string>{"local:room-joined:{\"roomCode\":\"ABCDEF\"}"});
  const auto code = [](RoomChange change) { return std::to_string(static_cast<int>(change)); };
  EXPECT_EQ(order.recorded, std::vector<std::string>{code(RoomChange::Joined) + " ABCDEF local"});

  // Another member came in between, elsewhere: the list is the ordered one.
  out.events.clear();
  logic.announce({"ABCDEF", RoomChange::Joined, "local", {"remote", "other", "local"}});
  const std::string list =
      R"({"members":[{"userId":"R-1","peerId":"remote"},{"userId":null,"peerId":"other"},)"
      R"({"userId":null,"peerId":"local"}]})";
  const std::string joined = R"({"peerId":"local","userId":null})";
  EXPECT_EQ(out.events,
            (std::vector<std::string>{"remote:peer-joined:" + joined, "other:peer-joined:" + joined,
                                      "remote:room-update:" + list, "other:room-update:" + list,
                                      "local:room-update:" + list}));
  out.events.clear();
  logic.announce({"ABCDEF", RoomChange::Dropped, "other", {"remote", "local"}});
  EXPECT_TRUE(out.events.empty());

  order.recorded.clear();
  out.events.clear();
  logic.onEvent("local", signalling::Json::array({"register-user", {{"userId", "L-1"}}}));
  logic.onDisconnect("local");
  logic.onConnect("late", "10.0.0.2");
  logic.onEvent("late", signalling::Json::array({"join-room", "abcdef"}));
  logic.stop();
  logic.onDisconnect("late");
  EXPECT_EQ(order.recorded, (std::vector<std::string>{code(RoomChange::Listed) + " ABCDEF local",
                                                      code(RoomChange::Left) + " ABCDEF local",
                                                      code(RoomChange::Joined) + " ABCDEF late",
                                                      code(RoomChange::Dropped) + " ABCDEF late"}));
  // Nobody heard of those changes from here but the newcomer of its own entry.
  EXPECT_EQ(out.events, std::vector<std::string>{"late:room-joined:{\"roomCode\":\"ABCDEF\"}"});
}

}  // namespace
}  // namespace moravel::cluster
