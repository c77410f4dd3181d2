// The Engine.IO session driven through fake transports on a real io_context, without sockets.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "engineio/session.h"

namespace moravel::eio {
namespace {

using namespace std::chrono_literals;

// Stands for one HTTP request. An empty answers list means the request is still waiting, and
// keeping a list rather than one value lets a test notice a second answer.
struct FakeExchange : Exchange {
  void respond(HttpResponse r) override {
    answers.push_back(std::move(r));
    at = std::chrono::steady_clock::now();
  }
  // Keeps the session's handler so that a test can play a client dropping the request by calling
  // abort.
  void onAbort(std::function<void()> h) override { abort = std::move(h); }
  std::vector<HttpResponse> answers;
  std::function<void()> abort;
  std::chrono::steady_clock::time_point at;
};

// A WebSocket whose peer reads nothing: everything sent stays queued.
struct FakeLink : WsLink {
  void start(std::function<void(std::string_view, bool)> m, std::function<void()> c) override {
    onMessage = std::move(m);
    onClosed = std::move(c);
  }
  void send(std::span<const std::string_view> parts, bool binary) override {
    std::string data;
    for (auto part : parts) data += part;
    // The count only grows, as nothing is ever drained, so queuedBytes shows the session a
    // steadily rising backlog.
    queued += data.size();
    sent.emplace_back(std::move(data), binary);
  }
  std::size_t queuedBytes() const override { return queued; }
  // close and abort only set flags and do not call onClosed; a test that wants the link to end
  // calls onClosed itself.
  void close() override { closed = true; }
  void abort() override { aborted = true; }

  std::function<void(std::string_view, bool)> onMessage;
  std::function<void()> onClosed;
  std::vector<std::pair<std::string, bool>> sent;
  std::size_t queued = 0;
  bool closed = false;
  bool aborted = false;
};

// Builds sessions and records what they report. Packets go in through get, post or a link's
// onMessage, and the effects are read from received, closeReason and ended. Most steps finish
// inside the call; only the heartbeat tests need to run io.
class SessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<Session> make() {
    // The callbacks capture the fixture, so a session must not call them after the test object is
    // gone.
    auto s = std::make_shared<Session>(io, "sid1", settings, cors,
                                       [this](const std::string&) { ended = true; });
    s->setHandlers([this](std::string_view d, bool b) { received.emplace_back(d, b); },
                   [this](const std::string& r) {
                     closeReason = r;
                     closedAt = std::chrono::steady_clock::now();
                   });
    return s;
  }
  std::shared_ptr<FakeExchange> get(Session& s) {
    auto e = std::make_shared<FakeExchange>();
    s.onPollGet(e);
    return e;
  }
  HttpResponse post(Session& s, std::string body) {
    HttpRequest r;
    r.method = "POST";
    r.body = std::move(body);
    return s.onPollPost(r);
  }

  // Limits small enough to reach in a test: a ping after 60 ms, a close 40 ms later if no pong
  // comes, at most 100 bytes in a polling body and 1000 bytes queued on a link.
  static base::Settings shrunk() {
    base::Settings s;
    s.pingInterval = 60ms;
    s.pingTimeout = 40ms;
    s.maxPayload = 100;
    s.writeQueueLimit = 1000;
    return s;
  }

  boost::asio::io_context io;
  base::Settings settings = shrunk();
  std::vector<std::pair<std::string, std::string>> cors{{"Access-Control-Allow-Origin", "*"}};
  std::vector<std::pair<std::string, bool>> received;
  std::string closeReason;
  std::chrono::steady_clock::time_point closedAt;
  bool ended = false;
};

TEST_F(SessionTest, PollingQueuesUntilAGetAndSplitsAtMaxPayload) {
  auto s = make();
  auto handshake = std::make_shared<FakeExchange>();
  s->openPolling(handshake);
  ASSERT_EQ(handshake->answers.size(), 1u);
  EXPECT_EQ(handshake->answers[0].body.substr(0, 15), "0{\"sid\":\"sid1\",");

  // As text the first two packets take 61 and 31 bytes, 93 with the separator. The binary one
  // would add a separator and 9 bytes, making 103, over the limit of 100, so it waits for the next
  // GET.
  s->send(std::string(60, 'a'), false);
  s->send(std::string(30, 'b'), false);
  s->send(std::string("\x01\x02\x03\x04", 4), true);  // 9 bytes as text: one too many
  auto first = get(*s);
  ASSERT_EQ(first->answers.size(), 1u);
  EXPECT_EQ(first->answers[0].body, "4" + std::string(60, 'a') +
                                        "\x1e"
                                        "4" +
                                        std::string(30, 'b'));
  auto second = get(*s);
  EXPECT_EQ(second->answers.at(0).body, "bAQIDBA==");
  // Nothing queued: the GET waits.
  auto third = get(*s);
  EXPECT_TRUE(third->answers.empty());
  EXPECT_EQ(post(*s,
                 "4hi\x1e"
                 "bAAE=")
                .body,
            "ok");
  // One POST body delivers both packets in order, before onPollPost returns.
  EXPECT_EQ(received, (std::vector<std::pair<std::string, bool>>{
                          {"hi", false}, {std::string("\0\x01", 2), true}}));
}

TEST_F(SessionTest, HeartbeatPingsThenClosesOnTime) {
  auto s = make();
  const auto start = std::chrono::steady_clock::now();
  s->openPolling(std::make_shared<FakeExchange>());
  // A GET must already be waiting, so that the ping goes out at once and its answer time can be
  // measured.
  auto waiting = get(*s);
  io.run_for(2s);  // returns once the closed session leaves no work
  ASSERT_TRUE(ended);
  EXPECT_EQ(closeReason, "ping timeout");
  // The ping used up this GET, so the later close must not answer it again.
  ASSERT_EQ(waiting->answers.size(), 1u);
  EXPECT_EQ(waiting->answers[0].body, "2");
  // The ping after the interval, the close after interval + timeout, never earlier; the upper
  // bounds are loose so a loaded machine does not fail the test.
  EXPECT_GE(waiting->at - start, 60ms);
  EXPECT_LT(waiting->at - start, 600ms);
  EXPECT_GE(closedAt - start, 100ms);
  EXPECT_LT(closedAt - start, 900ms);
}

TEST_F(SessionTest, PongsKeepTheSessionAlive) {
  auto s = make();
  s->openPolling(std::make_shared<FakeExchange>());
  // Five rounds of 60 ms take about 300 ms, well past the 100 ms at which a silent client is
  // dropped. Each round needs a new GET, since the ping answers the old one.
  for (int i = 0; i < 5; ++i) {
    auto waiting = get(*s);
    while (waiting->answers.empty() && !ended) io.run_one_for(200ms);
    ASSERT_FALSE(ended);
    EXPECT_EQ(waiting->answers[0].body, "2");
    post(*s, "3");
  }
}

TEST_F(SessionTest, WebSocketBacklogPastTheBoundClosesTheSession) {
  auto s = make();
  auto link = std::make_shared<FakeLink>();
  s->openWebSocket(link);
  EXPECT_EQ(link->sent.at(0).first.substr(0, 25), "0{\"sid\":\"sid1\",\"upgrades\"");
  // Each message takes 100 bytes with its type digit, so nine make 900. The tenth, together with
  // the handshake already queued, passes the bound of 1000.
  for (int i = 0; i < 9; ++i) s->send(std::string(99, 'x'), false);
  EXPECT_FALSE(ended);
  s->send(std::string(99, 'x'), false);
  EXPECT_TRUE(ended);
  EXPECT_EQ(closeReason, "write queue full");
  // The link is aborted because an orderly close would have to wait behind data the peer does not
  // read.
  EXPECT_TRUE(link->aborted);
}

TEST_F(SessionTest, UpgradeSwitchesTransportsInOrder) {
  auto s = make();
  s->openPolling(std::make_shared<FakeExchange>());
  auto waiting = get(*s);
  auto probe = std::make_shared<FakeLink>();
  s->probe(probe);
  probe->onMessage("2probe", false);
  EXPECT_EQ(probe->sent.at(0).first, "3probe");
  // The probe releases the waiting GET with a noop packet, so the client can finish polling before
  // it sends the upgrade.
  ASSERT_EQ(waiting->answers.size(), 1u);
  EXPECT_EQ(waiting->answers[0].body, "6");
  s->send("queued", false);  // goes by polling until the switch
  EXPECT_EQ(get(*s)->answers.at(0).body, "4queued");
  // No GET is waiting, so this message stays queued; the upgrade packet must carry it over to the
  // link, not lose it.
  s->send("later", false);
  probe->onMessage("5", false);
  EXPECT_EQ(s->transport(), Session::Transport::WebSocket);
  EXPECT_EQ(probe->sent.back().first, "4later");
  probe->onMessage("4up", false);
  EXPECT_EQ(received.back().first, "up");
  // After the switch the link is the only transport, so its end is the end of the session.
  probe->onClosed();
  EXPECT_TRUE(ended);
}

TEST_F(SessionTest, ClientCloseAndOverlappingGets) {
  {
    auto s = make();
    s->openPolling(std::make_shared<FakeExchange>());
    auto waiting = get(*s);
    post(*s, "1");
    // The waiting GET gets a noop when the client closes by POST, so it is not left hanging.
    EXPECT_EQ(waiting->answers.at(0).body, "6");
    EXPECT_TRUE(ended);
  }
  // The flag belongs to the fixture, so it is cleared or the next block would pass on the old
  // value.
  ended = false;
  {
    auto s = make();
    s->openPolling(std::make_shared<FakeExchange>());
    auto first = get(*s);
    auto second = get(*s);
    // Only one GET may wait at a time. The second gets status 400, the first a close packet, and
    // the session ends.
    EXPECT_EQ(second->answers.at(0).status, 400u);
    EXPECT_EQ(first->answers.at(0).body, "1");
    EXPECT_TRUE(ended);
  }
  ended = false;
  {
    // A client that drops its waiting GET loses the session.
    auto s = make();
    s->openPolling(std::make_shared<FakeExchange>());
    auto waiting = get(*s);
    // Runs the handler the session registered through onAbort; had it registered none, calling the
    // empty function would throw.
    waiting->abort();
    EXPECT_TRUE(ended);
  }
}

}  // namespace
}  // namespace moravel::eio
