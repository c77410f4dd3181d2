/*
 * Claims room codes as expiring Redis keys and keeps them alive from a timer that rearms itself.
 * start() connects and begins that chain. A lookup asks Redis whether the code is reserved, and
 * only then waits for the room to appear through roomLives_, which every final answer comes from.
 */
#include "cluster/redis_room_codes.h"

#include <hiredis/hiredis.h>

#include "cluster/room_log.h"

namespace moravel::cluster {

RedisRoomCodes::RedisRoomCodes(boost::asio::io_context& io, const RedisAddress& address,
                               std::string instance, OwnRooms ownRooms, RoomLives roomLives)
    : io_(io),
      connection_(io, address, "rooms"),
      instance_(std::move(instance)),
      ownRooms_(std::move(ownRooms)),
      roomLives_(std::move(roomLives)),
      timer_(io) {}

void RedisRoomCodes::start() {
  connection_.start();
  renew();
}

void RedisRoomCodes::reserve(const std::string& code, Answer answer) {
  const std::string lifetime = std::to_string(kLifetime.count());
  connection_.commandWithin(
      {"SET", keyName(code), instance_, "NX", "PX", lifetime}, kAnswerTimeout,
      [answer = std::move(answer)](const redisReply* reply) {
        if (!reply || reply->type == REDIS_REPLY_ERROR) return answer(Outcome::Unavailable);
        answer(reply->type == REDIS_REPLY_NIL ? Outcome::Taken : Outcome::Reserved);
      });
}

void RedisRoomCodes::awaitRoom(const std::string& code, std::function<void(bool lives)> answer) {
  connection_.commandWithin(
      {"EXISTS", keyName(code)}, kAnswerTimeout,
      [this, code, answer = std::move(answer)](const redisReply* reply) mutable {
        const bool reserved = reply && reply->type == REDIS_REPLY_INTEGER && reply->integer > 0;
        // With no reservation, or no answer from Redis, there is no news to wait for, so the
        // mirror decides at once.
        if (!reserved) return answer(roomLives_(code));
        pollRoom(code, kMirrorPolls, std::move(answer));
      });
}

void RedisRoomCodes::pollRoom(const std::string& code, int polls,
                              std::function<void(bool lives)> answer) {
  // The room is looked for before the count is, so 25 polls mean up to 26 looks over about 500 ms.
  if (roomLives_(code) || polls <= 0) return answer(roomLives_(code));
  auto timer = std::make_shared<boost::asio::steady_timer>(io_, kMirrorPoll);
  // The handler owns the timer, which would otherwise be destroyed on return and cancel its own
  // wait.
  timer->async_wait([this, timer, code, polls, answer = std::move(answer),
                     alive = std::weak_ptr<int>(lifetime_)](boost::system::error_code ec) mutable {
    if (ec || alive.expired()) return;
    pollRoom(code, polls - 1, std::move(answer));
  });
}

// Renewing writes the reservation afresh, so that one lost with a Redis restart comes back.
void RedisRoomCodes::renew() {
  // While the connection is down renewed_ stays as it was, so codes of rooms that empty meanwhile
  // are still deleted at the first renewal after it.
  if (connection_.up()) {
    std::set<std::string> current = ownRooms_();
    const std::string lifetime = std::to_string(kLifetime.count());
    const std::string listLifetime = std::to_string(kRoomLogLifetime.count());
    for (const auto& code : current) {
      // No NX here: instances sharing a room overwrite each other's value, and each write restarts
      // the 10 s lifetime.
      connection_.command({"SET", keyName(code), instance_, "PX", lifetime});
      connection_.command({"PEXPIRE", roomMembersKey(code), listLifetime});
      connection_.command({"PEXPIRE", roomSequenceKey(code), listLifetime});
      connection_.command({"PEXPIRE", roomLogKey(code), listLifetime});
    }
    for (const auto& code : renewed_) {
      // A room that still has members elsewhere keeps its key, which their instances renew.
      if (!current.count(code) && !roomLives_(code)) connection_.command({"DEL", keyName(code)});
    }
    renewed_ = std::move(current);
  }
  timer_.expires_after(kRenewInterval);
  timer_.async_wait([this](boost::system::error_code ec) {
    // A cancelled wait, as when the timer is destroyed, ends the chain without touching this.
    if (!ec) renew();
  });
}

}  // namespace moravel::cluster
