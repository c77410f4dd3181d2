#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cluster/redis_address.h"

struct redisAsyncContext;
struct redisReply;

namespace moravel::cluster {

// One connection to Redis, driven by hiredis's asynchronous client on a Boost.Asio loop. It
// connects, selects the database, and after a loss connects again every half second until
// Redis answers, saying so in the log once per loss. Runs on one loop only.
class RedisConnection {
 public:
  // reply is null when the connection ended before the answer came.
  using ReplyHandler = std::function<void(const redisReply* reply)>;

  RedisConnection(boost::asio::io_context& io, RedisAddress address, std::string name);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Called each time the connection is (again) ready for commands, and each time it is lost.
  void onUp(std::function<void()> handler) { onUp_ = std::move(handler); }
  void onDown(std::function<void()> handler) { onDown_ = std::move(handler); }
  // Handles every message pushed to this connection once it subscribed.
  void onPush(std::function<void(const redisReply& reply)> handler) {
    onPush_ = std::move(handler);
  }

  void start();
  bool up() const { return up_; }
  // Queues a command; false (and nothing sent) while the connection is down.
  bool command(const std::vector<std::string>& args, ReplyHandler handler = {});
  // The same for an answer that is wanted soon: handler gets null when the connection is down
  // or ends, or when Redis has not answered within timeout (its answer is then ignored). It is
  // never called once this connection is being destroyed.
  void commandWithin(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                     ReplyHandler handler);
  // Writes the queued commands now rather than on the loop's next turn, so that they reach Redis
  // before anything sent elsewhere in this turn reaches its peer.
  void sendNow();
  // SUBSCRIBE to channels; what they carry goes to the push handler.
  bool subscribe(const std::vector<std::string>& channels);

 private:
  struct Watcher;
  static void connected(const redisAsyncContext* context, int status);
  static void disconnected(const redisAsyncContext* context, int status);
  static void replied(redisAsyncContext* context, void* reply, void* handler);
  static void pushed(redisAsyncContext* context, void* reply, void* self);

  void connect();
  void attach();
  void lost(const std::string& why);
  void retryLater();

  boost::asio::io_context& io_;
  RedisAddress address_;
  std::string name_;
  boost::asio::steady_timer retry_;
  redisAsyncContext* context_ = nullptr;
  std::shared_ptr<Watcher> watcher_;
  bool up_ = false;
  bool everUp_ = false;
  bool reportedLoss_ = false;
  bool stopping_ = false;
  std::function<void()> onUp_;
  std::function<void()> onDown_;
  std::function<void(const redisReply&)> onPush_;
  // Expires as this connection is destroyed, so that no timed answer arrives after.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace moravel::cluster
