#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "cluster/redis_address.h"
#include "cluster/redis_connection.h"
#include "signalling/room_code_reservations.h"

namespace moravel::cluster {

// Room codes reserved in Redis, so that a new room never takes the code of a live room on any
// instance. A reservation (moravel:room:CODE) expires unless renewed: each instance renews the
// codes of the rooms that have members of its own, and deletes the ones whose room has emptied.
// An instance that dies leaves its codes to expire, or to the instances that still serve those
// rooms. The same renewal keeps the room's list of members (room_log.h). Runs on the owner loop.
class RedisRoomCodes : public signalling::RoomCodeReservations {
 public:
  static constexpr auto kAnswerTimeout = std::chrono::milliseconds(300);
  static constexpr auto kRenewInterval = std::chrono::milliseconds(1000);
  static constexpr auto kLifetime = std::chrono::milliseconds(10000);
  // How long a reserved room's news is waited for.
  static constexpr auto kMirrorPoll = std::chrono::milliseconds(20);
  static constexpr int kMirrorPolls = 25;

  // The codes of the rooms that have members of this instance.
  using OwnRooms = std::function<std::set<std::string>()>;
  // Whether a room of this code has members on any instance.
  using RoomLives = std::function<bool(const std::string& code)>;

  RedisRoomCodes(boost::asio::io_context& io, const RedisAddress& address, std::string instance,
                 OwnRooms ownRooms, RoomLives roomLives);

  void start();
  void reserve(const std::string& code, Answer answer) override;
  void awaitRoom(const std::string& code, std::function<void(bool lives)> answer) override;

  static std::string keyName(const std::string& code) { return "moravel:room:" + code; }

 private:
  void renew();
  // Looks for the room in this instance's mirror `polls` more times, a moment apart.
  void pollRoom(const std::string& code, int polls, std::function<void(bool lives)> answer);

  boost::asio::io_context& io_;
  RedisConnection connection_;
  std::string instance_;
  OwnRooms ownRooms_;
  RoomLives roomLives_;
  boost::asio::steady_timer timer_;
  std::set<std::string> renewed_;  // at the last renewal
  // Expires with this object, so that no poll runs after it.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace moravel::cluster
