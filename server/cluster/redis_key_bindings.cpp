/*
 * Keeps one Redis string per identifier and answers through callbacks, so neither call blocks the
 * loop. A bind that finds the identifier taken goes on to a lookup, so it can cost two round trips
 * and up to two timeouts.
 */
#include "cluster/redis_key_bindings.h"

#include <hiredis/hiredis.h>

namespace moravel::cluster {

namespace asio = boost::asio;

RedisKeyBindings::RedisKeyBindings(asio::io_context& io, RedisAddress address)
    : connection_(io, std::move(address), "identities") {
  connection_.start();
}

void RedisKeyBindings::keyOf(const std::string& userId, KeyAnswer answer) {
  connection_.commandWithin({"GET", keyName(userId)}, kAnswerTimeout,
                            [answer = std::move(answer)](const redisReply* reply) {
                              // Three answers are kept apart: nullopt for no binding, an empty
                              // string for a store that could not be read, otherwise the key.
                              if (reply && reply->type == REDIS_REPLY_NIL)
                                return answer(std::nullopt);
                              if (!reply || reply->type != REDIS_REPLY_STRING || reply->len == 0) {
                                return answer(std::string());
                              }
                              answer(std::string(reply->str, reply->len));
                            });
}

void RedisKeyBindings::bind(const std::string& userId, const std::string& key, BindAnswer answer) {
  // NX: of two instances binding at once, the first one's key stays.
  connection_.commandWithin(
      {"SET", keyName(userId), key, "NX"}, kAnswerTimeout,
      [this, userId, key, answer = std::move(answer)](const redisReply* reply) mutable {
        // After a timeout Redis may still have applied the SET; binding the same key again then
        // succeeds through the lookup below.
        if (!reply || reply->type == REDIS_REPLY_ERROR) return answer(false);
        if (reply->type != REDIS_REPLY_NIL) return answer(true);
        // Another instance bound it first: only its key counts.
        keyOf(userId, [key, answer = std::move(answer)](std::optional<std::string> bound) {
          // A nullopt, from a binding that vanished between the two commands, equals no key.
          answer(bound == key);
        });
      });
}

}  // namespace moravel::cluster
