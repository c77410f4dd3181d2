#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cluster/redis_address.h"
#include "cluster/redis_connection.h"
#include "cluster/remote_outbox.h"
#include "signalling/member_state.h"
#include "signalling/room_order.h"
#include "signalling/signalling.h"

namespace moravel::cluster {

struct OrderedRoomNews;

// One instance's part in a cluster that shares its state through Redis.
//
// Each instance keeps a mirror of the whole cluster in its own Signalling: its own members as
// usual, the others' as they announce them, so that rooms, routing and the relay look-ups stay
// local. What an instance tells the others (member news, and the events for their connections)
// goes out on one Redis connection in the order it happened; each instance reads everything on
// one subscriber connection, so news of a member always arrives before events that depend on it.
// Changes to rooms are put in one order in Redis (room_log.h); each instance tells its own
// members of each change as it comes back.
//
// While Redis cannot be reached, members still come, go and change rooms on their instance. Such
// a change of a room is kept and recorded once Redis is back, in the order it was made; and an
// instance that could not read the room channel meanwhile tells its members what they missed
// from each room's log, before any news that came after.
//
// In Redis, each instance keeps
//   moravel:alive:ID    its heartbeat, which expires unless renewed;
//   moravel:members:ID  a hash of its members (connection -> member news), renewed alike;
//   moravel:instances   the set of instance ids;
// and reads moravel:state (member news of all), moravel:rooms (the changes to rooms) and
// moravel:to:ID (events for its connections).
// Everything runs on the owner loop.
class Cluster : public signalling::MemberObserver,
                public signalling::RoomOrder,
                public RemoteOutbox {
 public:
  struct Heartbeat {
    std::chrono::milliseconds interval{1000};
    // An instance whose heartbeat is this old is gone.
    std::chrono::milliseconds lifetime{3000};
  };

  Cluster(boost::asio::io_context& io, const RedisAddress& address, std::string instance,
          signalling::Signalling& logic, signalling::Outbox& local, Heartbeat heartbeat);

  void start();
  // The codes of the rooms that have members of this instance.
  std::set<std::string> ownRooms() const;

  void memberChanged(const signalling::MemberState& state) override;
  void memberGone(const std::string& connection) override;
  void sendRemote(const std::string& connection, std::string_view event,
                  std::string_view payload) override;
  void record(signalling::RoomChange change, const std::string& code,
              const std::string& connection) override;

 private:
  using Clock = std::chrono::steady_clock;

  // A change to a room that did not reach Redis, to be recorded once it can.
  struct PendingChange {
    signalling::RoomChange change;
    std::string code;
    std::string connection;
  };

  void onSubscribed();
  void onRedisUp();
  void writeOwnState();
  void recordPending();
  void sendRoomChange(std::vector<std::string> command, PendingChange change);
  void loadOthers();
  void loadInstance(const std::string& instance);
  void onInstanceRead(const std::string& instance, const redisReply& reply);
  void catchUp(const std::string& code);
  void onCaughtUp(const std::string& code, const redisReply* reply);
  void applyRoomNews(const OrderedRoomNews& ordered);
  void replaceInstance(const std::string& instance,
                       const std::vector<signalling::MemberState>& members);
  void onPush(const redisReply& reply);
  void onStateNews(std::string_view text);
  void onRoomNews(std::string_view text);
  void adopt(const std::string& instance, const signalling::MemberState& state);
  // Drops a member of another instance: quietly when its instance told everyone, with its
  // departure recorded in the order of its room when its instance is gone.
  void forget(const std::string& connection);
  void depart(const std::string& connection);
  void beat();
  void checkOthers();
  void instanceDied(const std::string& instance);
  void flush();
  bool isRemote(const std::string& connection) const { return ownerOf_.count(connection) > 0; }

  boost::asio::io_context& io_;
  std::string instance_;
  signalling::Signalling& logic_;
  signalling::Outbox& local_;
  RedisConnection commands_;
  RedisConnection pushes_;
  Heartbeat timing_;
  boost::asio::steady_timer heartbeat_;
  std::optional<Clock::time_point> upSince_;
  bool subscribed_ = false;

  std::unordered_map<std::string, signalling::MemberState> ownMembers_;
  std::unordered_map<std::string, std::string> ownerOf_;  // other instances' connections
  std::unordered_map<std::string, std::unordered_set<std::string>> membersOf_;
  std::set<std::string> knownInstances_;
  // The latest change told of each room, by its sequence number: an older one is stale.
  std::unordered_map<std::string, std::uint64_t> roomSequence_;
  // Rooms of this instance's members whose log is being read after the channel was cut off, with
  // the news that arrived meanwhile (told after the log).
  std::unordered_map<std::string, std::vector<std::string>> catchingUp_;
  std::deque<PendingChange> pending_;

  std::unordered_map<std::string, std::string> pendingBatches_;  // by instance
  bool flushScheduled_ = false;
  // While a change to a room is told: the other instances tell their own members.
  bool announcingLocally_ = false;
};

}  // namespace moravel::cluster
