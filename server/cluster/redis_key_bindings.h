#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <string>

#include "cluster/redis_address.h"
#include "cluster/redis_connection.h"
#include "identity/key_bindings.h"

namespace moravel::cluster {

// The identifier-to-key bindings of a cluster, kept in Redis so that every instance holds an
// identifier to the same key. Asks on a connection of its own on the owner loop, which goes on
// serving everyone else while Redis answers; a question that Redis leaves unanswered for a
// moment is answered as a store that cannot be read.
class RedisKeyBindings : public identity::KeyBindings {
 public:
  static constexpr auto kAnswerTimeout = std::chrono::milliseconds(300);

  RedisKeyBindings(boost::asio::io_context& io, RedisAddress address);
  RedisKeyBindings(const RedisKeyBindings&) = delete;
  RedisKeyBindings& operator=(const RedisKeyBindings&) = delete;

  void keyOf(const std::string& userId, KeyAnswer answer) override;
  void bind(const std::string& userId, const std::string& key, BindAnswer answer) override;

  static std::string keyName(const std::string& userId) { return "moravel:identity:" + userId; }

 private:
  RedisConnection connection_;
};

}  // namespace moravel::cluster
