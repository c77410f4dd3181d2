#pragma once

#include <chrono>
#include <string>

#include "cluster/redis_address.h"
#include "identity/key_bindings.h"

struct redisContext;

namespace moravel::cluster {

// The identifier-to-key bindings of a cluster, kept in Redis so that every instance holds an
// identifier to the same key. Registrations are rare, so this asks Redis and waits for the
// answer (a short timeout bounds the wait) on a connection of its own.
class RedisKeyBindings : public identity::KeyBindings {
 public:
  explicit RedisKeyBindings(RedisAddress address);
  ~RedisKeyBindings() override;
  RedisKeyBindings(const RedisKeyBindings&) = delete;
  RedisKeyBindings& operator=(const RedisKeyBindings&) = delete;

  std::optional<std::string> keyOf(const std::string& userId) override;
  bool bind(const std::string& userId, const std::string& key) override;

  static std::string keyName(const std::string& userId) { return "moravel:identity:" + userId; }

 private:
  // A usable connection, made anew after a failure; null when Redis cannot be reached.
  redisContext* connection();
  void drop();

  RedisAddress address_;
  redisContext* context_ = nullptr;
};

}  // namespace moravel::cluster
