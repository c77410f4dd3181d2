/*
 * Tests the plain state behind signalling: which connection is in which room, which connection an
 * identifier routes to, and how room codes are drawn and tidied. RoomIndex and UserRegistry each
 * keep a mapping that can be asked from both sides, so the tests change one side and look at the
 * other. The room code test feeds a counting byte source instead of a random one, which turns
 * evenness into an exact count.
 */
#include <gtest/gtest.h>

#include <map>

#include "signalling/room_code.h"
#include "signalling/room_index.h"
#include "signalling/user_registry.h"

namespace moravel::signalling {
namespace {

using Members = std::vector<std::string>;

TEST(RoomIndex, MirroredMapsStayInStep) {
  RoomIndex rooms;
  rooms.join("ROOM01", "a");
  rooms.join("ROOM01", "b");
  rooms.join("ROOM02", "c");
  EXPECT_EQ(rooms.members("ROOM01"), (Members{"a", "b"}));
  EXPECT_EQ(rooms.roomOf("b"), "ROOM01");
  EXPECT_EQ(rooms.roomCount(), 2u);

  EXPECT_EQ(rooms.leave("a"), "ROOM01");
  EXPECT_EQ(rooms.members("ROOM01"), (Members{"b"}));
  EXPECT_FALSE(rooms.roomOf("a"));
  EXPECT_FALSE(rooms.leave("a"));  // leaving twice is harmless

  // The last member out deletes the room.
  EXPECT_EQ(rooms.leave("b"), "ROOM01");
  EXPECT_FALSE(rooms.exists("ROOM01"));
  EXPECT_TRUE(rooms.members("ROOM01").empty());
  EXPECT_EQ(rooms.roomCount(), 1u);
}

TEST(UserRegistry, LatestRegistrationRoutes) {
  UserRegistry users;
  users.registerUser("M-A", "conn1");
  users.registerUser("M-A", "conn2");  // a reconnection
  EXPECT_EQ(users.connectionOf("M-A"), "conn2");

  // The old connection closing later must not take the new route with it.
  users.removeConnection("conn1");
  EXPECT_EQ(users.connectionOf("M-A"), "conn2");
  EXPECT_FALSE(users.userOf("conn1"));

  users.removeConnection("conn2");
  EXPECT_FALSE(users.connectionOf("M-A"));
}

TEST(UserRegistry, ReRegisteringAnotherIdentifierDropsTheOldRoute) {
  UserRegistry users;
  users.registerUser("M-A", "conn1");
  // A connection holds one identifier at a time, so taking M-B must remove the route from M-A too,
  // not only the entry for conn1.
  users.registerUser("M-B", "conn1");
  EXPECT_FALSE(users.connectionOf("M-A"));
  EXPECT_EQ(users.connectionOf("M-B"), "conn1");
  EXPECT_EQ(users.userOf("conn1"), "M-B");
}

TEST(RoomCode, AlphabetLengthAndNoBias) {
  // Bytes cycle through every value: the redraw above 247 keeps each character equally likely.
  unsigned next = 0;
  ByteSource counter = [&next] { return static_cast<unsigned char>(next++ % 256); };
  std::map<char, int> seen;
  // 2480 codes of 6 are 14880 characters. Each run through the 256 byte values yields 248 of them,
  // 8 for each of the 31 letters and digits, so 60 whole runs give every one exactly 480.
  for (int i = 0; i < 31 * 8 * 10; ++i) {
    const std::string code = makeRoomCode(counter);
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) ++seen[c];
  }
  ASSERT_EQ(seen.size(), kRoomCodeAlphabet.size());
  for (auto [c, n] : seen) {
    EXPECT_EQ(kRoomCodeAlphabet.find(c) != std::string_view::npos, true) << c;
    EXPECT_EQ(n, seen.begin()->second) << c;
  }
  for (char lookalike : {'0', 'O', '1', 'I', 'L'}) EXPECT_EQ(seen.count(lookalike), 0u);
}

TEST(RoomCode, Normalise) {
  EXPECT_EQ(normaliseRoomCode("  abc2de\t"), "ABC2DE");
  // Normalising trims and upper-cases but refuses nothing; whether the result can be a room code
  // is for the caller to decide.
  EXPECT_EQ(normaliseRoomCode("null"), "NULL");
  EXPECT_EQ(normaliseRoomCode(""), "");
}

}  // namespace
}  // namespace moravel::signalling
