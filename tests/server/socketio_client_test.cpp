// The Socket.IO layer on an Engine.IO session with fake transports: the connect timeout.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "engineio/session.h"
#include "socketio/server.h"

namespace moravel::sio {
namespace {

using namespace std::chrono_literals;

// Stands in for the HTTP side of a poll: bodies are collected instead of sent, and the abort
// callback is dropped, so no test can simulate a client hanging up.
struct Exchange : eio::Exchange {
  void respond(eio::HttpResponse r) override { answers.push_back(std::move(r.body)); }
  void onAbort(std::function<void()>) override {}
  std::vector<std::string> answers;
};

struct Quiet : NamespaceHandler {
  void onConnect(Socket&, const Json&) override { ++connects; }
  void onEvent(Socket&, const Message&) override {}
  void onDisconnect(Socket&) override { ++disconnects; }
  int connects = 0;
  int disconnects = 0;
};

class ConnectTimeoutTest : public ::testing::Test {
 protected:
  ConnectTimeoutTest() {
    settings.connectTimeout = 50ms;
    server.addNamespace("/", handler);
  }
  std::shared_ptr<eio::Session> open() {
    // The callback captures the fixture, so the session must not report its end after the fixture
    // is gone.
    auto session = std::make_shared<eio::Session>(io, "sid", settings, cors,
                                                  [this](const std::string&) { ended = true; });
    session->openPolling(std::make_shared<Exchange>());
    server.onConnection(session);
    return session;
  }
  void post(eio::Session& s, std::string body) {
    eio::HttpRequest r;
    r.body = std::move(body);
    s.onPollPost(r);
  }

  boost::asio::io_context io;
  base::Settings settings;
  std::vector<std::pair<std::string, std::string>> cors;
  Quiet handler;
  Server server{io, settings};
  bool ended = false;
};

TEST_F(ConnectTimeoutTest, AConnectionThatJoinsNoNamespaceIsClosed) {
  auto session = open();
  // Three times the 50 ms timeout, so the timer has room to fire on a slow machine.
  io.run_for(150ms);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(session->isOpen());
}

TEST_F(ConnectTimeoutTest, ARefusedNamespaceDoesNotCount) {
  auto session = open();
  // 4 is the Engine.IO message type and 0 the Socket.IO CONNECT. Only "/" is registered, so the
  // join is refused and the timeout must still run out.
  post(*session, "40/elsewhere,");
  io.run_for(150ms);
  EXPECT_TRUE(ended);
}

TEST_F(ConnectTimeoutTest, AConnectInTimeKeepsItAndItsCloseDisconnects) {
  auto session = open();
  post(*session, "40");
  io.run_for(150ms);
  EXPECT_FALSE(ended);
  EXPECT_EQ(handler.connects, 1);
  // The disconnect count is checked without running io again, so close must reach the handler
  // before it returns.
  session->close("test over");
  EXPECT_EQ(handler.disconnects, 1);
}

}  // namespace
}  // namespace moravel::sio
