#include "cluster/cluster.h"

#include <hiredis/hiredis.h>

#include <boost/asio/post.hpp>
#include <charconv>
#include <memory>

#include "base/log.h"
#include "cluster/room_log.h"
#include "cluster/wire.h"

namespace moravel::cluster {
namespace {

const std::string kStateChannel = "moravel:state";
const std::string kInstances = "moravel:instances";
// A member hash outlives a missed heartbeat by far: only a dead instance's hash expires.
constexpr auto kMembersLifetime = std::chrono::seconds(60);

std::string aliveKey(const std::string& instance) {
  return "moravel:alive:" + instance;
}
std::string membersKey(const std::string& instance) {
  return "moravel:members:" + instance;
}
std::string channelOf(const std::string& instance) {
  return "moravel:to:" + instance;
}

std::string_view text(const redisReply& reply) {
  return {reply.str, reply.len};
}

bool isArray(const redisReply* reply) {
  return reply && reply->type == REDIS_REPLY_ARRAY;
}

}  // namespace

Cluster::Cluster(boost::asio::io_context& io, const RedisAddress& address, std::string instance,
                 signalling::Signalling& logic, signalling::Outbox& local, Heartbeat heartbeat)
    : io_(io),
      instance_(std::move(instance)),
      logic_(logic),
      local_(local),
      commands_(io, address, "commands"),
      pushes_(io, address, "subscriber"),
      timing_(heartbeat),
      heartbeat_(io) {}

void Cluster::start() {
  commands_.onUp([this] { onRedisUp(); });
  pushes_.onUp([this] { pushes_.subscribe({kStateChannel, kRoomChannel, channelOf(instance_)}); });
  commands_.onDown([this] { upSince_.reset(); });
  pushes_.onDown([this] {
    upSince_.reset();
    subscribed_ = false;
  });
  pushes_.onPush([this](const redisReply& reply) { onPush(reply); });
  commands_.start();
  pushes_.start();
  beat();
}

// Room news missed while the channel was cut off: the rooms of this instance's members are read
// from their logs; for the others, numbers start again (Redis may have lost the rooms).
void Cluster::onSubscribed() {
  subscribed_ = true;
  catchingUp_.clear();
  for (const auto& code : ownRooms()) catchingUp_[code];
  std::erase_if(roomSequence_, [this](const auto& room) { return !catchingUp_.count(room.first); });
  onRedisUp();
}

std::set<std::string> Cluster::ownRooms() const {
  std::set<std::string> rooms;
  for (const auto& [connection, state] : ownMembers_) {
    if (state.room) rooms.insert(*state.room);
  }
  return rooms;
}

// Both connections are needed: once they are, this instance writes itself into Redis again
// (Redis may have restarted empty) and reads the others afresh.
void Cluster::onRedisUp() {
  if (!commands_.up() || !subscribed_) return;
  upSince_ = Clock::now();
  writeOwnState();
  loadOthers();
}

void Cluster::writeOwnState() {
  const std::string ttl = std::to_string(timing_.lifetime.count());
  commands_.command({"SET", aliveKey(instance_), "1", "PX", ttl});
  commands_.command({"SADD", kInstances, instance_});
  commands_.command({"DEL", membersKey(instance_)});
  if (!ownMembers_.empty()) {
    std::vector<std::string> write{"HSET", membersKey(instance_)};
    for (const auto& [connection, state] : ownMembers_) {
      write.push_back(connection);
      write.push_back(encodeMemberNews(instance_, state));
    }
    commands_.command(write);
  }
  // News of members that changed meanwhile, for the others to know them before their rooms' news.
  for (const auto& [connection, state] : ownMembers_) {
    commands_.command({"PUBLISH", kStateChannel, encodeMemberNews(instance_, state)});
  }
  recordPending();
  for (const auto& [connection, state] : ownMembers_) {
    if (state.room) commands_.command(roomRestoreCommand(*state.room, connection));
  }
  commands_.command({"EXPIRE", membersKey(instance_), std::to_string(kMembersLifetime.count())});
  commands_.command({"PUBLISH", kStateChannel, encodeInstanceSynced(instance_)});
}

void Cluster::recordPending() {
  std::deque<PendingChange> changes = std::move(pending_);
  pending_.clear();
  for (auto& change : changes) {
    auto command = roomReplayCommand(change.change, change.code, change.connection);
    sendRoomChange(std::move(command), std::move(change));
  }
}

// A change whose answer never came is kept as well: Redis may not have applied it.
void Cluster::sendRoomChange(std::vector<std::string> command, PendingChange change) {
  auto keep = [this, change](const redisReply* reply) {
    if (!reply) pending_.push_back(change);
  };
  if (!commands_.command(command, keep)) pending_.push_back(std::move(change));
}

// The rooms' logs are read after the members of every instance, so that the members named there
// are known.
void Cluster::loadOthers() {
  commands_.command({"SMEMBERS", kInstances}, [this](const redisReply* reply) {
    if (!isArray(reply)) return;
    for (std::size_t i = 0; i < reply->elements; ++i) {
      const std::string instance(text(*reply->element[i]));
      if (instance != instance_) loadInstance(instance);
    }
    for (const auto& [code, news] : catchingUp_) catchUp(code);
  });
}

// An instance without a heartbeat is left to the check for dead ones: its hash may just not be
// written again yet, after a Redis restart. Both questions leave at once, so that whatever is
// asked after them is answered after them.
void Cluster::loadInstance(const std::string& instance) {
  auto beating = std::make_shared<bool>(false);
  commands_.command({"EXISTS", aliveKey(instance)}, [beating](const redisReply* alive) {
    *beating = alive && alive->type == REDIS_REPLY_INTEGER && alive->integer > 0;
  });
  commands_.command({"HGETALL", membersKey(instance)},
                    [this, instance, beating](const redisReply* reply) {
                      if (*beating && isArray(reply)) onInstanceRead(instance, *reply);
                    });
}

void Cluster::onInstanceRead(const std::string& instance, const redisReply& reply) {
  std::vector<signalling::MemberState> members;
  for (std::size_t i = 1; i < reply.elements; i += 2) {
    auto news = decodeStateNews(text(*reply.element[i]));
    if (news && std::holds_alternative<MemberNews>(*news)) {
      members.push_back(std::get<MemberNews>(*news).state);
    }
  }
  replaceInstance(instance, members);
}

void Cluster::catchUp(const std::string& code) {
  commands_.command(roomCatchUpCommand(code),
                    [this, code](const redisReply* reply) { onCaughtUp(code, reply); });
}

// The log's changes newer than the last one told, then the news that came meanwhile; a room whose
// number went back was lost by Redis and is told from its new numbers.
void Cluster::onCaughtUp(const std::string& code, const redisReply* reply) {
  auto waiting = catchingUp_.find(code);
  // Without an answer the room waits for the next connection to Redis.
  if (waiting == catchingUp_.end() || !isArray(reply) || reply->elements != 2) return;
  std::vector<std::string> arrived = std::move(waiting->second);
  catchingUp_.erase(waiting);
  std::uint64_t current = 0;
  const std::string_view number = text(*reply->element[0]);
  std::from_chars(number.data(), number.data() + number.size(), current);
  if (auto last = roomSequence_.find(code); last != roomSequence_.end() && last->second > current) {
    roomSequence_.erase(last);
  }
  const redisReply& log = *reply->element[1];
  for (std::size_t i = 0; log.type == REDIS_REPLY_ARRAY && i < log.elements; ++i) {
    if (auto ordered = decodeRoomNews(text(*log.element[i]))) applyRoomNews(*ordered);
  }
  for (const auto& news : arrived) {
    if (auto ordered = decodeRoomNews(news)) applyRoomNews(*ordered);
  }
}

void Cluster::replaceInstance(const std::string& instance,
                              const std::vector<signalling::MemberState>& members) {
  knownInstances_.insert(instance);
  std::unordered_set<std::string> fresh;
  for (const auto& state : members) fresh.insert(state.connection);
  // Members that went while the news could not travel are announced as gone.
  std::vector<std::string> gone;
  for (const auto& connection : membersOf_[instance]) {
    if (!fresh.count(connection)) gone.push_back(connection);
  }
  for (const auto& connection : gone) depart(connection);
  for (const auto& state : members) adopt(instance, state);
}

void Cluster::onPush(const redisReply& reply) {
  if (reply.type != REDIS_REPLY_ARRAY || reply.elements < 3) return;
  // Subscribed to the last of the three channels: from now on nothing is missed.
  if (text(*reply.element[0]) == "subscribe" && reply.element[2]->type == REDIS_REPLY_INTEGER &&
      reply.element[2]->integer == 3) {
    return onSubscribed();
  }
  if (text(*reply.element[0]) != "message") return;
  const std::string_view channel = text(*reply.element[1]);
  const std::string_view payload = text(*reply.element[2]);
  if (channel == kStateChannel) {
    onStateNews(payload);
    return;
  }
  if (channel == kRoomChannel) {
    onRoomNews(payload);
    return;
  }
  readDeliveries(payload, [this](std::string_view connection, std::string_view event,
                                 std::string_view argument) {
    local_.emitText(std::string(connection), event, {&argument, 1});
  });
}

void Cluster::onStateNews(std::string_view text) {
  auto news = decodeStateNews(text);
  if (!news) return;
  if (auto* member = std::get_if<MemberNews>(&*news)) {
    if (member->instance != instance_) adopt(member->instance, member->state);
  } else if (auto* left = std::get_if<MemberLeft>(&*news)) {
    if (left->instance != instance_) forget(left->connection);
  } else if (auto* synced = std::get_if<InstanceSynced>(&*news)) {
    if (synced->instance != instance_) loadInstance(synced->instance);
  }
}

void Cluster::onRoomNews(std::string_view text) {
  auto ordered = decodeRoomNews(text);
  if (!ordered) return;
  if (auto waiting = catchingUp_.find(ordered->news.code); waiting != catchingUp_.end()) {
    waiting->second.emplace_back(text);
    return;
  }
  applyRoomNews(*ordered);
}

void Cluster::applyRoomNews(const OrderedRoomNews& ordered) {
  const signalling::RoomNews& news = ordered.news;
  auto last = roomSequence_.try_emplace(news.code, 0).first;
  if (ordered.sequence <= last->second) return;
  // An emptied room's numbers start again with its code's next room.
  if (news.members.empty()) {
    roomSequence_.erase(last);
  } else {
    last->second = ordered.sequence;
  }
  announcingLocally_ = true;
  logic_.announce(news);
  announcingLocally_ = false;
}

void Cluster::adopt(const std::string& instance, const signalling::MemberState& state) {
  knownInstances_.insert(instance);
  ownerOf_[state.connection] = instance;
  membersOf_[instance].insert(state.connection);
  logic_.mirror(state);
}

void Cluster::forget(const std::string& connection) {
  auto owner = ownerOf_.find(connection);
  if (owner == ownerOf_.end()) return;
  logic_.mirrorGone(connection);
  membersOf_[owner->second].erase(connection);
  ownerOf_.erase(owner);
}

// Every surviving instance records the departure; the first one's is the change, which comes
// back to every instance for its own members.
void Cluster::depart(const std::string& connection) {
  auto owner = ownerOf_.find(connection);
  if (owner == ownerOf_.end()) return;
  logic_.onDisconnect(connection);
  membersOf_[owner->second].erase(connection);
  ownerOf_.erase(owner);
}

void Cluster::memberChanged(const signalling::MemberState& state) {
  if (isRemote(state.connection)) return;
  ownMembers_[state.connection] = state;
  const std::string news = encodeMemberNews(instance_, state);
  commands_.command({"HSET", membersKey(instance_), state.connection, news});
  commands_.command({"PUBLISH", kStateChannel, news});
  // The news leaves before the member's acknowledgement: whatever the member does next, through
  // another instance, reaches every instance after it.
  commands_.sendNow();
}

void Cluster::memberGone(const std::string& connection) {
  if (isRemote(connection) || !ownMembers_.erase(connection)) return;
  commands_.command({"HDEL", membersKey(instance_), connection});
  commands_.command({"PUBLISH", kStateChannel, encodeMemberLeft(instance_, connection)});
  commands_.sendNow();
}

void Cluster::record(signalling::RoomChange change, const std::string& code,
                     const std::string& connection) {
  // Behind changes still waiting for Redis, so that the room's changes keep their order.
  if (!pending_.empty()) return pending_.push_back({change, code, connection});
  sendRoomChange(roomChangeCommand(change, code, connection), {change, code, connection});
  commands_.sendNow();
}

// Events for other instances leave after the member news of the same turn, in one message per
// instance.
void Cluster::sendRemote(const std::string& connection, std::string_view event,
                         std::string_view payload) {
  if (announcingLocally_) return;
  auto owner = ownerOf_.find(connection);
  if (owner == ownerOf_.end()) return;
  appendDelivery(pendingBatches_[owner->second], connection, event, payload);
  if (flushScheduled_) return;
  flushScheduled_ = true;
  boost::asio::post(io_, [this] { flush(); });
}

void Cluster::flush() {
  flushScheduled_ = false;
  for (auto& [instance, batch] : pendingBatches_) {
    if (!batch.empty()) commands_.command({"PUBLISH", channelOf(instance), batch});
    batch.clear();
  }
}

void Cluster::beat() {
  if (commands_.up()) {
    commands_.command(
        {"SET", aliveKey(instance_), "1", "PX", std::to_string(timing_.lifetime.count())});
    commands_.command({"SADD", kInstances, instance_});
    commands_.command({"EXPIRE", membersKey(instance_), std::to_string(kMembersLifetime.count())});
    // After (re)connecting, the others get a heartbeat's lifetime to write theirs again.
    if (upSince_ && Clock::now() - *upSince_ >= timing_.lifetime) checkOthers();
  }
  heartbeat_.expires_after(timing_.interval);
  heartbeat_.async_wait([this](boost::system::error_code ec) {
    if (!ec) beat();
  });
}

void Cluster::checkOthers() {
  commands_.command({"SMEMBERS", kInstances}, [this](const redisReply* reply) {
    if (!isArray(reply)) return;
    std::set<std::string> candidates = knownInstances_;
    for (std::size_t i = 0; i < reply->elements; ++i) {
      candidates.emplace(text(*reply->element[i]));
    }
    candidates.erase(instance_);
    for (const auto& instance : candidates) {
      commands_.command({"EXISTS", aliveKey(instance)}, [this, instance](const redisReply* alive) {
        if (alive && alive->type == REDIS_REPLY_INTEGER && alive->integer == 0) {
          instanceDied(instance);
        }
      });
    }
  });
}

void Cluster::instanceDied(const std::string& instance) {
  std::vector<std::string> gone;
  if (auto it = membersOf_.find(instance); it != membersOf_.end()) {
    gone.assign(it->second.begin(), it->second.end());
  }
  if (knownInstances_.erase(instance)) {
    base::logInfo("cluster: instance " + instance + " stopped beating; its " +
                 std::to_string(gone.size()) + " members have left");
  }
  for (const auto& connection : gone) depart(connection);
  membersOf_.erase(instance);
  commands_.command({"SREM", kInstances, instance});
  commands_.command({"DEL", membersKey(instance)});
}

}  // namespace moravel::cluster
