/*
 * Drives Signalling with JSON events under made-up connection names and compares what comes out:
 * the events sent, the acknowledgements, and the state of its rooms and users. The Recorder takes
 * the place of the network and keeps all emitted events in order, so tests clear it after their
 * preparations and then look only at the step under test. The fixture's fixed bytes make room
 * codes predictable. Tests on limits or a slow key store build their own Signalling with Guards,
 * and the cluster test plugs a reservation store into the fixture's.
 */
#include "signalling/signalling.h"

#include <gtest/gtest.h>

#include <set>

namespace moravel::signalling {
namespace {

struct Sent {
  std::string to;
  std::string event;
  Json payload;
};

// Keeps events in the order they were emitted, across all connections. Tests read and clear sent
// directly; a test that clears it does not lose registrations, which are a list of their own.
class Recorder : public Outbox {
 public:
  void emit(const std::string& connection, const std::string& event, Json payload) override {
    sent.push_back({connection, event, std::move(payload)});
  }
  // Events of one name, in order, as "to:payload".
  std::vector<std::string> of(const std::string& event) const {
    // Filtering by name drops the order between different events; a test that cares about that
    // order has to read sent itself.
    std::vector<std::string> out;
    for (const auto& s : sent) {
      if (s.event == event) out.push_back(s.to + ":" + s.payload.dump());
    }
    return out;
  }
  void registered(const std::string& connection, const std::string& userId) override {
    registrations.push_back(connection + ":" + userId);
  }
  std::vector<Sent> sent;
  std::vector<std::string> registrations;
};

// Room codes come from a fixed byte sequence so tests can name them.
class SignallingTest : public ::testing::Test {
 protected:
  // The index wraps at the current size, so a test may swap in a shorter sequence. next is not
  // reset by that: to start at the front again, a test sets it to 0 itself.
  SignallingTest()
      : logic(out, [this] { return static_cast<unsigned char>(bytes[next++ % bytes.size()]); }) {}

  // Passes no Reply, so a refusal leaves no trace here except missing events; use ask to see the
  // reason.
  void send(const std::string& conn, Json args) { logic.onEvent(conn, args); }
  // Sends an event that asks for an acknowledgement; the answer as text, or "none".
  std::string ask(const std::string& conn, Json args) {
    std::string answer = "none";
    // The callback writes to a local variable, so this suits only requests that are answered
    // before onEvent returns. A later answer needs a Reply whose target outlives the call, as in
    // the slow store test.
    Reply reply([&](Json a) { answer = a.dump(); });
    logic.onEvent(conn, args, reply);
    return answer;
  }
  void registerAs(const std::string& conn, const std::string& user) {
    send(conn, Json::array({"register-user", {{"userId", user}}}));
  }
  std::string createRoom(const std::string& conn) {
    send(conn, Json::array({"create-room"}));
    // Needs the creation to have succeeded: roomOf is empty for a connection in no room.
    return *logic.rooms().roomOf(conn);
  }

  Recorder out;
  std::vector<unsigned char> bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::size_t next = 0;
  // Declared last, so it is built after the recorder and the bytes it draws on, and destroyed
  // before them.
  Signalling logic;
};

TEST_F(SignallingTest, CreateRoomAnswersWithCodeAndLoneMember) {
  registerAs("a", "M-A");
  const std::string code = createRoom("a");
  EXPECT_EQ(code, "ABCDEF");
  EXPECT_EQ(out.of("room-joined"), (std::vector<std::string>{"a:{\"roomCode\":\"ABCDEF\"}"}));
  EXPECT_EQ(out.of("room-update"),
            (std::vector<std::string>{R"(a:{"members":[{"userId":"M-A","peerId":"a"}]})"}));
  // A second room never reuses a live code.
  bytes = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The draw now gives ABCDEF twice, which a's room holds, and only the third try, bytes 6 to 11,
  // is free.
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

  // Those already inside hear of each newcomer, and the newcomer gets no peer-joined for itself or
  // for them: it learns who is there from room-update. An unregistered member shows up with a null
  // userId.
  EXPECT_EQ(out.of("peer-joined"), (std::vector<std::string>{
                                       R"(a:{"peerId":"b","userId":"M-B"})",
                                       R"(a:{"peerId":"c","userId":null})",
                                       R"(b:{"peerId":"c","userId":null})",
                                   }));
  EXPECT_EQ(out.of("room-joined"), (std::vector<std::string>{"b:{\"roomCode\":\"ABCDEF\"}",
                                                             "c:{\"roomCode\":\"ABCDEF\"}"}));
  const std::string three =
      R"({"members":[{"userId":"M-A","peerId":"a"},{"userId":"M-B","peerId":"b"},)"
      R"({"userId":null,"peerId":"c"}]})";
  auto updates = out.of("room-update");
  ASSERT_EQ(updates.size(), 5u);  // two after b's join, three after c's
  // Skips the two updates from b's join; the rest show that all three members get the same list,
  // in the order they joined.
  EXPECT_EQ(std::vector<std::string>(updates.begin() + 2, updates.end()),
            (std::vector<std::string>{"a:" + three, "b:" + three, "c:" + three}));

  // c registering late refreshes everyone's list.
  out.sent.clear();
  // Registering sends no events while the connection is in no room; inside one, the member's entry
  // changes from null to M-C, so all three get the list again.
  registerAs("c", "M-C");
  EXPECT_EQ(out.of("room-update").size(), 3u);
  EXPECT_NE(out.sent[0].payload.dump().find("M-C"), std::string::npos);
  (void)code;
}

TEST_F(SignallingTest, UnknownOrMalformedJoinsAreRefusedWithoutEvents) {
  createRoom("a");
  out.sent.clear();
  // Only ZZZZZZ has the form of a code, so it alone gets as far as the lookup and is answered
  // no-such-room. The others fail on type or length first: "null" has four characters, not six.
  const std::pair<Json, std::string> cases[] = {
      {Json::array({"join-room", "null"}), R"({"ok":false,"error":"bad-request"})"},  // no code
      {Json::array({"join-room", "ZZZZZZ"}), R"({"ok":false,"error":"no-such-room"})"},
      {Json::array({"join-room", nullptr}), R"({"ok":false,"error":"bad-request"})"},
      {Json::array({"join-room", 42}), R"({"ok":false,"error":"bad-request"})"},
      {Json::array({"join-room", {{"roomCode", "ABCDEF"}}}),
       R"({"ok":false,"error":"bad-request"})"},
      {Json::array({"join-room"}), R"({"ok":false,"error":"bad-request"})"},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(ask("b", args), answer) << args.dump();
  EXPECT_TRUE(out.sent.empty());
  EXPECT_FALSE(logic.rooms().roomOf("b"));
}

TEST_F(SignallingTest, RoomRequestsAreAcknowledgedBeforeTheirEvents) {
  registerAs("a", "M-A");
  EXPECT_EQ(ask("a", Json::array({"register-user", {{"userId", "M-A"}}})), R"({"ok":true})");
  // Registering again under the same identifier is confirmed and reported to the outbox a second
  // time, not swallowed as a duplicate.
  EXPECT_EQ(out.registrations, (std::vector<std::string>{"a:M-A", "a:M-A"}));
  EXPECT_EQ(ask("a", Json::array({"create-room"})), R"({"ok":true,"roomCode":"ABCDEF"})");
  EXPECT_EQ(ask("b", Json::array({"join-room", " abcdef"})), R"({"ok":true,"roomCode":"ABCDEF"})");

  // The acknowledgement goes out before the room's events, so a client may wait on either.
  out.sent.clear();
  // Writes the acknowledgement into the same list as the events, under the name "(ack)", so that
  // their order can be compared.
  Reply reply([&](Json a) { out.sent.push_back({"c", "(ack)", std::move(a)}); });
  logic.onEvent("c", Json::array({"join-room", "ABCDEF"}), reply);
  std::vector<std::string> toC;
  // The join also sends events to a and b, which would blur the order, so only those for c are
  // kept.
  for (const auto& sent : out.sent) {
    if (sent.to == "c") toC.push_back(sent.event);
  }
  EXPECT_EQ(toC, (std::vector<std::string>{"(ack)", "room-joined", "room-update"}));
}

// After a restart the service has no rooms: the members coming back make theirs again under
// the same code, and meet in it.
TEST_F(SignallingTest, RejoinRecreatesAForgottenRoomUnderItsCode) {
  registerAs("a2", "M-A");
  registerAs("b2", "M-B");
  // No create-room came first: the rejoin itself makes the room. It takes the code inside an
  // object, where join-room takes a bare string.
  EXPECT_EQ(ask("a2", Json::array({"rejoin-room", {{"roomCode", "QRSTUV"}}})),
            R"({"ok":true,"roomCode":"QRSTUV"})");
  EXPECT_EQ(logic.rooms().members("QRSTUV"), (std::vector<std::string>{"a2"}));
  // The code is trimmed and upper-cased here as well; otherwise b2 would make a second room and
  // the two would miss each other.
  EXPECT_EQ(ask("b2", Json::array({"rejoin-room", {{"roomCode", "qrstuv "}}})),
            R"({"ok":true,"roomCode":"QRSTUV"})");
  EXPECT_EQ(out.of("peer-joined"),
            (std::vector<std::string>{R"(a2:{"peerId":"b2","userId":"M-B"})"}));
  EXPECT_EQ(out.of("room-joined"), (std::vector<std::string>{R"(a2:{"roomCode":"QRSTUV"})",
                                                             R"(b2:{"roomCode":"QRSTUV"})"}));
  EXPECT_EQ(out.of("room-update").back(),
            R"(b2:{"members":[{"userId":"M-A","peerId":"a2"},{"userId":"M-B","peerId":"b2"}]})");

  // Rejoining the room one is in confirms it and announces nobody.
  out.sent.clear();
  EXPECT_EQ(ask("b2", Json::array({"rejoin-room", {{"roomCode", "QRSTUV"}}})),
            R"({"ok":true,"roomCode":"QRSTUV"})");
  EXPECT_TRUE(out.of("peer-joined").empty());
  // Only b2 is told again that it is in the room; a2 hears nothing of it.
  EXPECT_EQ(out.of("room-joined").size(), 1u);

  // A plain join still needs a live room.
  EXPECT_EQ(ask("a2", Json::array({"join-room", "WXYZ23"})),
            R"({"ok":false,"error":"no-such-room"})");
  // A refused join must not cost the member the room it is in, so the target is checked before the
  // old room is left.
  EXPECT_EQ(logic.rooms().roomOf("a2"), "QRSTUV");
}

TEST_F(SignallingTest, RejoinRefusals) {
  registerAs("a", "M-A");
  const std::string badRequest = R"({"ok":false,"error":"bad-request"})";
  // Since a rejoin can create a room, the code must be one the service could have drawn itself:
  // six characters, all from its alphabet. Otherwise clients could open rooms under names of their
  // choice.
  const std::pair<Json, std::string> cases[] = {
      {Json::array({"rejoin-room", "QRSTUV"}), badRequest},                   // not an object
      {Json::array({"rejoin-room", {{"roomCode", 5}}}), badRequest},          // not a string
      {Json::array({"rejoin-room", {{"roomCode", "QRSTU"}}}), badRequest},    // too short
      {Json::array({"rejoin-room", {{"roomCode", "QRSTUVW"}}}), badRequest},  // too long
      {Json::array({"rejoin-room", {{"roomCode", "QRST0V"}}}), badRequest},   // not issued: 0
      {Json::array({"rejoin-room", {{"roomCode", "null"}}}), badRequest},
      {Json::array({"rejoin-room"}), badRequest},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(ask("a", args), answer) << args.dump();
  // Only a registered member comes back: the room lists it by its identifier.
  EXPECT_EQ(ask("u", Json::array({"rejoin-room", {{"roomCode", "QRSTUV"}}})),
            R"({"ok":false,"error":"not-registered"})");
  EXPECT_TRUE(out.of("room-joined").empty());
  // A refusal must not leave an empty room behind, neither for a bad code nor for the unregistered
  // sender.
  EXPECT_EQ(logic.rooms().roomCount(), 0u);
}

TEST_F(SignallingTest, AFullRoomRefusesTheNextMember) {
  Guards guards;
  // Two members fill the room, so the third is the first to be refused.
  guards.roomSizeLimit = 2;
  // A byte source stuck at 0 can draw only AAAAAA, so this instance has room for a single live
  // code; the test creates just one room.
  Signalling small(
      out, [] { return static_cast<unsigned char>(0); }, std::move(guards));
  // Does what the fixture's ask does, but for this instance, and is likewise good only for answers
  // given within the call.
  const auto answer = [&](const std::string& conn, Json args) {
    std::string text = "none";
    Reply reply([&](Json a) { text = a.dump(); });
    small.onEvent(conn, args, reply);
    return text;
  };
  answer("a", Json::array({"create-room"}));
  const std::string code = *small.rooms().roomOf("a");
  answer("b", Json::array({"register-user", {{"userId", "M-B"}}}));
  EXPECT_EQ(answer("b", Json::array({"join-room", code})), R"({"ok":true,"roomCode":"AAAAAA"})");
  out.sent.clear();
  const std::string full = R"({"ok":false,"error":"room-full"})";
  // c has to be registered here, or its rejoin would be refused as not-registered and say nothing
  // about the size limit.
  answer("c", Json::array({"register-user", {{"userId", "M-C"}}}));
  EXPECT_EQ(answer("c", Json::array({"join-room", code})), full);
  EXPECT_EQ(answer("c", Json::array({"rejoin-room", {{"roomCode", code}}})), full);
  EXPECT_TRUE(out.of("peer-joined").empty());
  // A member already inside is confirmed all the same, and a departure makes room.
  EXPECT_EQ(answer("b", Json::array({"join-room", code})), R"({"ok":true,"roomCode":"AAAAAA"})");
  small.onDisconnect("b");
  EXPECT_EQ(answer("c", Json::array({"join-room", code})), R"({"ok":true,"roomCode":"AAAAAA"})");
}

// A bindings store that answers only when told to, as one across the network does.
class DeferredKeyBindings : public identity::KeyBindings {
 public:
  // The list belongs to the test, which must keep it alive as long as this store. Nothing is
  // answered until the test runs the entries in it.
  explicit DeferredKeyBindings(std::vector<std::function<void()>>& waiting) : waiting_(waiting) {}
  // Queues the lookup with its own copies of the identifier and the callback. down is read when
  // the entry runs, not when it is queued. An answer of nullopt means no key is bound, while an
  // empty key stands for a store out of reach.
  void keyOf(const std::string& userId, KeyAnswer answer) override {
    waiting_.push_back([this, userId, answer] {
      if (down) return answer(std::string());
      auto it = keys_.find(userId);
      answer(it == keys_.end() ? std::nullopt : std::optional<std::string>(it->second));
    });
  }
  // try_emplace leaves an existing key in place, and the answer compares that one with the key
  // offered: binding the same key again gives true, a different one false.
  void bind(const std::string& userId, const std::string& key, BindAnswer answer) override {
    waiting_.push_back([this, userId, key, answer] {
      if (down) return answer(false);
      answer(keys_.try_emplace(userId, key).first->second == key);
    });
  }
  bool down = false;

 private:
  std::vector<std::function<void()>>& waiting_;
  std::unordered_map<std::string, std::string> keys_;
};

// While a registration waits for the store, everyone else is served; the registering
// connection's further requests are answered after its registration, in order, and a
// connection that ends meanwhile is never registered.
TEST(SignallingWithSlowStore, RegistrationWaitsWithoutHoldingUpOthers) {
  Recorder out;
  std::vector<std::function<void()>> waiting;
  Guards guards;
  auto store = std::make_unique<DeferredKeyBindings>(waiting);
  // Taken before the store moves into guards, and from there into logic, so that the test can
  // still switch down. It is valid as long as logic is.
  DeferredKeyBindings& bindings = *store;
  guards.bindings = std::move(store);
  // Counts on without wrapping in this test, so the first room created gets ABCDEF and the second
  // GHJKMN; the codes thus tell who was served first.
  unsigned char nextByte = 0;
  Signalling logic(
      out, [&nextByte] { return nextByte++; }, std::move(guards));
  std::vector<std::string> answers;
  const auto send = [&](const std::string& conn, Json args) {
    // The reply may be called after send has returned, so conn is captured by copy; answers
    // outlives all of it and is captured by reference.
    Reply reply([&answers, conn](Json a) { answers.push_back(conn + ":" + a.dump()); });
    logic.onEvent(conn, args, reply);
  };
  const auto answerStore = [&] {
    // Takes the list out before running it. An answer may let the next waiting request go to the
    // store, which adds to waiting; that entry stays for the following call and does not disturb
    // this loop.
    auto now = std::exchange(waiting, {});
    for (auto& answer : now) answer();
  };

  // Even a registration without a key asks the store, so this one stays open and the two requests
  // after it have to queue.
  send("a", Json::array({"register-user", {{"userId", "M-A"}}}));
  send("a", Json::array({"create-room"}));
  send("a", Json::array({"add-friend-request", {{"targetUserId", "M-B"}}}));
  send("b", Json::array({"create-room"}));
  send("c", Json::array({"register-user", {{"userId", "M-C"}}}));
  logic.onDisconnect("c");
  // b came last but one and is still the only one answered, which also gives it the first code.
  EXPECT_EQ(answers, (std::vector<std::string>{R"(b:{"ok":true,"roomCode":"ABCDEF"})"}));
  EXPECT_FALSE(logic.users().userOf("a"));

  // One round is enough: a is registered, and its two waiting requests then run in order. The
  // friend request is answered offline, as nobody registered M-B, and not not-registered, which
  // shows that it ran after the registration.
  answerStore();
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"(b:{"ok":true,"roomCode":"ABCDEF"})",
                         R"(a:{"ok":true})",
                         R"(a:{"ok":true,"roomCode":"GHJKMN"})",
                         R"(a:{"ok":false,"error":"offline"})",
                     }));
  EXPECT_EQ(logic.users().connectionOf("M-A"), "a");
  // The store's answer for c arrives after c's connection ended, so it must not create a route to
  // a connection that is gone.
  EXPECT_FALSE(logic.users().connectionOf("M-C"));
  EXPECT_EQ(out.registrations, (std::vector<std::string>{"a:M-A"}));

  // A store out of reach refuses the registration; what waited behind it is still served.
  answers.clear();
  // Takes effect when the entries run, so d's first registration is still queued normally and
  // fails only in answerStore.
  bindings.down = true;
  send("d", Json::array({"register-user", {{"userId", "M-D"}}}));
  send("d", Json::array({"register-user", {{"userId", "M-D"}}}));
  send("d", Json::array({"join-room", "ABCDEF"}));
  // Refuses the first registration and so lets the second start, which puts a new question to the
  // store. That one is answered by the next call, with the store up again, and only then does the
  // join run.
  answerStore();
  bindings.down = false;
  answerStore();
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"(d:{"ok":false,"error":"unavailable"})",
                         R"(d:{"ok":true})",
                         R"(d:{"ok":true,"roomCode":"ABCDEF"})",
                     }));
}

// Reservations as a cluster's store keeps them: codes other instances hold are taken.
class ScriptedReservations : public RoomCodeReservations {
 public:
  // Answers within the call, so the fixture's ask can be used with it. The code is noted first, so
  // asked also lists tries made while the store is down.
  void reserve(const std::string& code, Answer answer) override {
    asked.push_back(code);
    if (down) return answer(Outcome::Unavailable);
    // insert reports whether the code was new. A code reserved here is held from then on, so
    // asking for it a second time gives Taken.
    answer(heldElsewhere.insert(code).second ? Outcome::Reserved : Outcome::Taken);
  }
  void awaitRoom(const std::string& code, std::function<void(bool)> answer) override {
    // Runs before the answer, so a test can deliver the room's news first, in the order a joining
    // request depends on.
    if (onAwait) onAwait(code);
    answer(heldElsewhere.count(code) > 0);
  }
  std::function<void(const std::string&)> onAwait;
  std::set<std::string> heldElsewhere;
  std::vector<std::string> asked;
  bool down = false;
};

TEST_F(SignallingTest, NewRoomsTakeOnlyCodesTheClusterReserved) {
  ScriptedReservations reservations;
  // Passed as a plain pointer; the object stays the test's own.
  logic.setRoomCodeReservations(&reservations);
  // Drawn in turn: ABCDEF, GHJKMN, PQRSTU.
  bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  reservations.heldElsewhere = {"ABCDEF", "GHJKMN"};
  EXPECT_EQ(ask("a", Json::array({"create-room"})), R"({"ok":true,"roomCode":"PQRSTU"})");
  // Two clashes cost two questions, asked in the order drawn, and the third code is granted.
  EXPECT_EQ(reservations.asked, (std::vector<std::string>{"ABCDEF", "GHJKMN", "PQRSTU"}));
  EXPECT_EQ(logic.rooms().roomOf("a"), "PQRSTU");

  // A clash on every draw, or no store to ask, refuses the room and leaves the old one alone.
  const std::string unavailable = R"({"ok":false,"error":"unavailable"})";
  // Six bytes in a circle draw ABCDEF each time, and that code is held elsewhere, so each try
  // clashes until the attempts run out.
  bytes = {0, 1, 2, 3, 4, 5};
  next = 0;
  reservations.asked.clear();
  EXPECT_EQ(ask("a", Json::array({"create-room"})), unavailable);
  // Ties the number of questions to kRoomCodeAttempts: the search has to end, and each attempt
  // asks the store once.
  EXPECT_EQ(reservations.asked.size(), static_cast<std::size_t>(Signalling::kRoomCodeAttempts));
  reservations.down = true;
  bytes = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(ask("a", Json::array({"create-room"})), unavailable);
  // The old room is left only when the new code is certain; leaving it first would strand a in no
  // room after a refusal.
  EXPECT_EQ(logic.rooms().roomOf("a"), "PQRSTU");

  // A code reserved elsewhere is joined once its room's news arrived; an unreserved one never.
  reservations.onAwait = [&](const std::string& code) {
    logic.mirror({"remote", code, "R-1", std::nullopt});
  };
  // The room is unknown here at first. The wait for it brings in the member remote through mirror,
  // after which the join finds the room and announces b to that member like to any other.
  EXPECT_EQ(ask("b", Json::array({"join-room", "GHJKMN"})), R"({"ok":true,"roomCode":"GHJKMN"})");
  EXPECT_EQ(out.of("peer-joined").back(), R"(remote:{"peerId":"b","userId":null})");
  reservations.onAwait = nullptr;
  // ZZZZZZ is not among the held codes, so awaitRoom answers false and the join ends as for any
  // unknown room.
  EXPECT_EQ(ask("c", Json::array({"join-room", "ZZZZZZ"})),
            R"({"ok":false,"error":"no-such-room"})");
}

TEST_F(SignallingTest, OverlongIdentifiersAreBadRequests) {
  registerAs("a", "M-A");
  // The bound counts as allowed: this length passes and one byte more is refused, both for the
  // sender's own identifier and for the one it addresses.
  const std::string longest(Signalling::kMaxIdentifierBytes, 'X');
  const std::string tooLong(Signalling::kMaxIdentifierBytes + 1, 'X');
  const std::string bad = R"({"ok":false,"error":"bad-request"})";
  EXPECT_EQ(ask("b", Json::array({"register-user", {{"userId", tooLong}}})), bad);
  EXPECT_EQ(ask("a", Json::array({"add-friend-request", {{"targetUserId", tooLong}}})), bad);
  EXPECT_EQ(
      ask("a", Json::array({"send-invite", {{"targetUserId", tooLong}, {"roomCode", nullptr}}})),
      bad);
  EXPECT_FALSE(logic.users().userOf("b"));
  EXPECT_EQ(ask("b", Json::array({"register-user", {{"userId", longest}}})), R"({"ok":true})");
  // b registered under the longest identifier just above; without that, the answer would be
  // offline and the length would remain untested.
  EXPECT_EQ(ask("a", Json::array({"add-friend-request", {{"targetUserId", longest}}})),
            R"({"ok":true})");
}

// A graceful stop ends every connection, but the members have not left: nobody hears of it.
TEST_F(SignallingTest, ConnectionsEndingAtStopAreNotAnnounced) {
  registerAs("a", "M-A");
  const std::string code = createRoom("a");
  send("b", Json::array({"join-room", code}));
  out.sent.clear();
  // Must come before the connections end. Without it, b's departure would send a peer-left and a
  // room-update, as DisconnectTellsTheRoom shows.
  logic.stop();
  logic.onDisconnect("b");
  logic.onDisconnect("a");
  EXPECT_TRUE(out.sent.empty());
  // Only the announcements stop: rooms and routes are still cleared as the connections end.
  EXPECT_EQ(logic.rooms().roomCount(), 0u);
  EXPECT_FALSE(logic.users().connectionOf("M-A"));
}

TEST_F(SignallingTest, MovingToAnotherRoomLeavesTheFirst) {
  registerAs("a", "M-A");
  registerAs("b", "M-B");
  const std::string first = createRoom("a");
  send("b", Json::array({"join-room", first}));
  out.sent.clear();
  // Creating a room while in another one moves b. The first room's members are told before the new
  // room's list goes out, hence a's update ahead of b's.
  const std::string second = createRoom("b");
  EXPECT_NE(first, second);
  EXPECT_EQ(out.of("peer-left"), (std::vector<std::string>{"a:{\"peerId\":\"b\"}"}));
  EXPECT_EQ(out.of("room-update"), (std::vector<std::string>{
                                       R"(a:{"members":[{"userId":"M-A","peerId":"a"}]})",
                                       R"(b:{"members":[{"userId":"M-B","peerId":"b"}]})",
                                   }));
  // The last one out deletes the room; its code then gets no answer.
  logic.onDisconnect("a");
  EXPECT_FALSE(logic.rooms().exists(first));
  out.sent.clear();
  // Sent without a Reply, so the refusal is silent; what counts is that no event goes out for a
  // room that is gone.
  send("c", Json::array({"join-room", first}));
  EXPECT_TRUE(out.sent.empty());
}

TEST_F(SignallingTest, RejoiningTheSameRoomAnnouncesNobody) {
  const std::string code = createRoom("a");
  send("b", Json::array({"join-room", code}));
  out.sent.clear();
  // A second join must not run as a leave followed by a join, which would tell a that b left and
  // came back; b just gets its confirmation again.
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

  // zeta stands before alpha on purpose: the relayed text must keep the keys in the sender's
  // order, and a sorting JSON type would swap them.
  const Json offer = Json::parse(R"({"type":"offer","sdp":"v=0\r\n","zeta":1,"alpha":2})");
  send("a", Json::array({"offer", {{"target", "b"}, {"offer", offer}}}));
  send("b", Json::array({"answer", {{"target", "a"}, {"answer", {{"type", "answer"}}}}}));
  send("a",
       Json::array({"ice-candidate", {{"target", "b"}, {"candidate", {{"candidate", "c1"}}}}}));
  ASSERT_EQ(out.sent.size(), 3u);
  EXPECT_EQ(out.sent[0].to, "b");
  EXPECT_EQ(out.sent[0].event, "offer-received");
  // target is not passed on; the receiver gets from, filled in from the sending connection.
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
  // a and b still share a room here, so nothing but the message itself can be the reason that it
  // is dropped.
  for (const auto& args : notDelivered) send("a", args);
  // A sender in no room reaches no one either.
  send("lonely", Json::array({"offer", {{"target", "b"}, {"offer", offer}}}));
  EXPECT_TRUE(out.sent.empty());
}

TEST_F(SignallingTest, InvitesAndFriendRequestsCarryTheRegisteredSender) {
  registerAs("a", "M-A");
  registerAs("b", "M-B");
  // fromUserId comes from the client and is ignored: the invitation names M-A, the identifier that
  // connection a registered. The same goes for newFriendId below.
  send("a",
       Json::array({"send-invite",
                    {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}, {"fromUserId", "M-FAKE"}}}));
  // A null roomCode is allowed and passed on as null, whereas leaving the field out altogether is
  // refused further down.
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
  // Refused, and nothing delivered: unregistered sender, offline target, wrong shapes.
  const std::string badRequest = R"({"ok":false,"error":"bad-request"})";
  const std::pair<Json, std::string> refused[] = {
      {Json::array({"send-invite", {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}}}),
       R"({"ok":false,"error":"not-registered"})"},
      {Json::array({"add-friend-request", {{"targetUserId", "M-B"}}}),
       R"({"ok":false,"error":"not-registered"})"},
  };
  // These are well formed and M-B is online, so the missing registration of u is the only ground
  // for refusal.
  for (const auto& [args, answer] : refused) EXPECT_EQ(ask("u", args), answer) << args.dump();
  const std::pair<Json, std::string> refusedToA[] = {
      {Json::array({"send-invite", {{"targetUserId", "M-Z"}, {"roomCode", "ABCDEF"}}}),
       R"({"ok":false,"error":"offline"})"},
      {Json::array({"add-friend-request", {{"targetUserId", "M-Z"}}}),
       R"({"ok":false,"error":"offline"})"},
      {Json::array({"send-invite", {{"targetUserId", "M-B"}, {"roomCode", 7}}}), badRequest},
      {Json::array({"send-invite", {{"targetUserId", "M-B"}}}), badRequest},
      {Json::array({"add-friend-request", {{"targetUserId", 1}}}), badRequest},
      {Json::array({"add-friend-request", "M-B"}), badRequest},
      {Json::array({"register-user", {{"userId", 5}}}), badRequest},
      {Json::array({"register-user"}), badRequest},
  };
  for (const auto& [args, answer] : refusedToA) EXPECT_EQ(ask("a", args), answer) << args.dump();
  EXPECT_TRUE(out.sent.empty());
  EXPECT_EQ(out.registrations.size(), 2u);  // a's and b's; the refused ones count for nothing
  // The two malformed register-user requests came from a, and neither may cost it the identifier
  // it already holds.
  EXPECT_EQ(logic.users().userOf("a"), "M-A");

  // Delivered ones are confirmed.
  EXPECT_EQ(
      ask("a", Json::array({"send-invite", {{"targetUserId", "M-B"}, {"roomCode", nullptr}}})),
      R"({"ok":true})");
  EXPECT_EQ(ask("a", Json::array({"add-friend-request", {{"targetUserId", "M-B"}}})),
            R"({"ok":true})");
  EXPECT_EQ(out.sent.size(), 2u);
}

TEST_F(SignallingTest, AnInvitationCarriesTheInvitersNameWithinItsBound) {
  registerAs("a", "M-A");
  registerAs("b", "M-B");
  // 160 bytes is the longest name passed on; with one more the name is left out, not cut short,
  // and the invitation still arrives.
  const std::string longest(160, 'n');
  send("a", Json::array({"send-invite",
                         {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}, {"name", "Ann"}}}));
  send("a", Json::array({"send-invite",
                         {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}, {"name", longest}}}));
  // Too long or not text: the invitation goes without it.
  send("a",
       Json::array({"send-invite",
                    {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}, {"name", longest + "n"}}}));
  send("a", Json::array(
                {"send-invite", {{"targetUserId", "M-B"}, {"roomCode", "ABCDEF"}, {"name", 7}}}));
  // The fromName field is missing entirely in this case, not null or empty.
  const std::string plain = R"(b:{"fromUserId":"M-A","roomCode":"ABCDEF"})";
  EXPECT_EQ(out.of("receive-invite"),
            (std::vector<std::string>{
                R"(b:{"fromUserId":"M-A","roomCode":"ABCDEF","fromName":"Ann"})",
                R"(b:{"fromUserId":"M-A","roomCode":"ABCDEF","fromName":")" + longest + R"("})",
                plain,
                plain,
            }));
}

TEST_F(SignallingTest, ReconnectionMovesTheRouteAndOldCloseKeepsIt) {
  registerAs("old", "M-B");
  registerAs("new", "M-B");
  registerAs("a", "M-A");
  // The old connection closes after M-B has moved to the new one. Removing the route by identifier
  // alone would cut off the live connection.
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
  // Goes to the remaining members only, not to b, whose connection is gone; the list that follows
  // no longer has b in it.
  EXPECT_EQ(out.of("peer-left"),
            (std::vector<std::string>{"a:{\"peerId\":\"b\"}", "c:{\"peerId\":\"b\"}"}));
  EXPECT_EQ(out.of("room-update"),
            (std::vector<std::string>{
                R"(a:{"members":[{"userId":"M-A","peerId":"a"},{"userId":null,"peerId":"c"}]})",
                R"(c:{"members":[{"userId":"M-A","peerId":"a"},{"userId":null,"peerId":"c"}]})"}));
  logic.onDisconnect("b");  // twice is harmless
  logic.onDisconnect("never-seen");
}

TEST_F(SignallingTest, UnknownEventsAndOddShapesAreIgnored) {
  // The name may be unknown, not a string or missing, and the whole may not even be an array. The
  // bare text "create-room" names a real event but still counts for nothing, as only an array
  // carries an event.
  for (const Json& args : {Json::array({"nope", 1}), Json::array({7}), Json::array(),
                           Json::object(), Json("create-room")}) {
    send("a", args);
  }
  EXPECT_TRUE(out.sent.empty());
}

}  // namespace
}  // namespace moravel::signalling
