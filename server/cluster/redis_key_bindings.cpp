#include "cluster/redis_key_bindings.h"

#include <hiredis/hiredis.h>

#include <memory>
#include <vector>

namespace moravel::cluster {
namespace {

constexpr timeval kTimeout{0, 300 * 1000};

struct ReplyDeleter {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

ReplyPtr ask(redisContext* context, std::initializer_list<std::string> args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  return ReplyPtr(static_cast<redisReply*>(redisCommandArgv(
      context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
}

}  // namespace

RedisKeyBindings::RedisKeyBindings(RedisAddress address) : address_(std::move(address)) {}

RedisKeyBindings::~RedisKeyBindings() {
  drop();
}

void RedisKeyBindings::drop() {
  if (context_) redisFree(context_);
  context_ = nullptr;
}

redisContext* RedisKeyBindings::connection() {
  if (context_ && !context_->err) return context_;
  drop();
  context_ = redisConnectWithTimeout(address_.host.c_str(), address_.port, kTimeout);
  if (!context_ || context_->err || redisSetTimeout(context_, kTimeout) != REDIS_OK) {
    drop();
    return nullptr;
  }
  if (address_.database != 0) {
    auto reply = ask(context_, {"SELECT", std::to_string(address_.database)});
    if (!reply || reply->type == REDIS_REPLY_ERROR) {
      drop();
      return nullptr;
    }
  }
  return context_;
}

std::optional<std::string> RedisKeyBindings::keyOf(const std::string& userId) {
  redisContext* context = connection();
  ReplyPtr reply = context ? ask(context, {"GET", keyName(userId)}) : nullptr;
  if (!reply) {
    drop();
    return std::string();
  }
  if (reply->type == REDIS_REPLY_NIL) return std::nullopt;
  if (reply->type != REDIS_REPLY_STRING || reply->len == 0) return std::string();
  return std::string(reply->str, reply->len);
}

bool RedisKeyBindings::bind(const std::string& userId, const std::string& key) {
  redisContext* context = connection();
  // NX: of two instances binding at once, the first one's key stays.
  ReplyPtr reply = context ? ask(context, {"SET", keyName(userId), key, "NX"}) : nullptr;
  if (!reply) {
    drop();
    return false;
  }
  if (reply->type == REDIS_REPLY_ERROR) return false;
  if (reply->type == REDIS_REPLY_NIL) {
    // Another instance bound it first: only its key counts.
    return keyOf(userId) == key;
  }
  return true;
}

}  // namespace moravel::cluster
