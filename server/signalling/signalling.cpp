#include "signalling/signalling.h"

#include <chrono>
#include <utility>

#include "signalling/relay.h"

namespace moravel::signalling {
namespace {

std::int64_t unixMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

AbuseLimits::Time steadyNow() {
  return TokenBucket::Clock::now();
}

// The string member `key` of an object argument, or null when it is missing or not a string.
const std::string* stringField(const Json& arg, const char* key) {
  if (!arg.is_object()) return nullptr;
  auto it = arg.find(key);
  if (it == arg.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The same for a user identifier, which is never longer than the service takes.
const std::string* identifierField(const Json& arg, const char* key) {
  const std::string* text = stringField(arg, key);
  return text && text->size() <= Signalling::kMaxIdentifierBytes ? text : nullptr;
}

// A display name is 40 characters at most; in UTF-8 no more than four bytes each.
constexpr std::size_t kMaxDisplayNameBytes = 160;

}  // namespace

void Outbox::emitText(const std::string& connection, std::string_view event,
                      std::span<const std::string_view> payload) {
  std::string text;
  for (auto part : payload) text += part;
  emit(connection, std::string(event), Json::parse(text));
}

Signalling::Signalling(Outbox& out, ByteSource randomByte, Guards guards)
    : out_(out),
      randomByte_(std::move(randomByte)),
      bindings_(std::move(guards.bindings)),
      limits_(guards.limits),
      roomSizeLimit_(guards.roomSizeLimit) {}

void Signalling::onConnect(const std::string& connection, const std::string& address) {
  limits_.connect(connection, address, steadyNow());
}

void Signalling::onEvent(const std::string& connection, const Json& args, Reply& reply) {
  if (!args.is_array() || args.empty() || !args[0].is_string()) return;
  const std::string& name = args[0].get_ref<const std::string&>();
  static const Json kNone;
  const Json& arg = args.size() > 1 ? args[1] : kNone;
  if (auto* held = heldRequests(connection)) {
    held->push_back({args, std::exchange(reply, Reply())});
    return;
  }

  if (name == "register-user") {
    registerUser(connection, arg, reply);
  } else if (name == "create-room") {
    createRoom(connection, reply);
  } else if (name == "join-room") {
    if (withinLimit(connection, limits_.allowJoin(connection, steadyNow()), reply)) {
      joinRoom(connection, arg, reply);
    }
  } else if (name == "rejoin-room") {
    // Re-entering by code could probe codes as well as joining can.
    if (withinLimit(connection, limits_.allowJoin(connection, steadyNow()), reply)) {
      rejoinRoom(connection, arg, reply);
    }
  } else if (relayEventNamed(name)) {
    // Relays forward text; an event that came decoded goes back to text once.
    const std::string text = args.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    thread_local std::vector<base::JsonToken> tape;
    if (base::scanJson(text, tape).ok) onEventText(connection, name, base::JsonView(text, tape, 0));
  } else if (name == "send-invite" || name == "add-friend-request") {
    if (withinLimit(connection, limits_.allowRequest(connection, steadyNow()), reply)) {
      routeToUser(connection, arg, name == "send-invite", reply);
    }
  }
}

bool Signalling::withinLimit(const std::string& connection, AbuseLimits::Verdict verdict,
                             Reply& reply) {
  if (verdict == AbuseLimits::Verdict::Allowed) return true;
  reply.refuse(Refusal::RateLimited);
  // Last, since closing runs this connection's departure at once.
  if (verdict == AbuseLimits::Verdict::Close) out_.closeConnection(connection);
  return false;
}

void Signalling::onDisconnect(const std::string& connection) {
  if (stopping_) {
    auto code = rooms_.leave(connection);
    if (code && order_) order_->record(RoomChange::Dropped, *code, connection);
  } else {
    leaveRoom(connection);
  }
  users_.removeConnection(connection);
  // A registration still waiting is dropped with the requests behind it.
  connections_.erase(connection);
  limits_.forget(connection);
  if (observer_) observer_->memberGone(connection);
}

MemberState Signalling::memberState(const std::string& connection) const {
  MemberState state{connection, rooms_.roomOf(connection), users_.userOf(connection), {}};
  if (const std::string* key = publicKeyOf(connection)) state.publicKey = *key;
  return state;
}

void Signalling::mirror(const MemberState& state) {
  const std::string& connection = state.connection;
  // Registering the same identifier again would take its route back from a newer holder.
  if (state.userId && users_.userOf(connection) != state.userId) {
    users_.registerUser(*state.userId, connection);
  }
  setPublicKey(connection, state.publicKey);
  if (rooms_.roomOf(connection) != state.room) {
    rooms_.leave(connection);
    if (state.room) rooms_.join(*state.room, connection);
  }
}

void Signalling::mirrorGone(const std::string& connection) {
  rooms_.leave(connection);
  users_.removeConnection(connection);
  connections_.erase(connection);
}

void Signalling::memberChanged(const std::string& connection) {
  if (observer_) observer_->memberChanged(memberState(connection));
}

const std::string* Signalling::publicKeyOf(const std::string& connection) const {
  auto record = connections_.find(connection);
  if (record == connections_.end() || !record->second.publicKey) return nullptr;
  return &*record->second.publicKey;
}

void Signalling::setPublicKey(const std::string& connection,
                              const std::optional<std::string>& key) {
  if (key) {
    connections_[connection].publicKey = key;
  } else if (auto record = connections_.find(connection); record != connections_.end()) {
    record->second.publicKey.reset();
  }
}

void Signalling::hold(const std::string& connection) {
  auto& held = connections_[connection].held;
  if (!held) held.emplace();
}

std::deque<Signalling::HeldRequest>* Signalling::heldRequests(const std::string& connection) {
  auto record = connections_.find(connection);
  if (record == connections_.end() || !record->second.held) return nullptr;
  return &*record->second.held;
}

// The store may answer later: meanwhile the loop serves everyone else, and this connection's
// further requests wait behind its registration.
void Signalling::registerUser(const std::string& connection, const Json& arg, Reply& reply) {
  const std::string* userId = identifierField(arg, "userId");
  if (!userId) return reply.refuse(Refusal::BadRequest);
  // A proof costs a signature check, which the connection's network has a budget for.
  const auto key = arg.find("publicKey");
  if (key != arg.end() && !key->is_null() &&
      !withinLimit(connection, limits_.allowSignatureCheck(connection, steadyNow()), reply)) {
    return;
  }
  auto proof = identity::checkRegistration(arg, *userId, connection, unixMillis());
  // A failed proof is answered as any other, and then ends a connection that failed too often.
  const bool closing =
      proof.state == identity::RegistrationProof::State::Invalid &&
      limits_.registrationFailed(connection, steadyNow()) == AbuseLimits::Verdict::Close;
  hold(connection);
  checkIdentity(*userId, proof,
                [this, connection, userId = *userId, proof, closing,
                 reply = std::exchange(reply, Reply())](std::optional<Refusal> refusal) mutable {
                  // The connection ended meanwhile.
                  if (!heldRequests(connection)) return;
                  if (refusal) {
                    reply.refuse(*refusal);
                  } else {
                    completeRegistration(connection, userId, proof, reply);
                  }
                  // Last, since closing runs this connection's departure at once.
                  if (closing) return out_.closeConnection(connection);
                  resumeHeld(connection);
                });
}

void Signalling::completeRegistration(const std::string& connection, const std::string& userId,
                                      const identity::RegistrationProof& proof, Reply& reply) {
  users_.registerUser(userId, connection);
  const bool proven = proof.state == identity::RegistrationProof::State::Valid;
  setPublicKey(connection, proven ? std::optional<std::string>(proof.publicKey) : std::nullopt);
  memberChanged(connection);
  reply.ok();
  out_.registered(connection, userId);
  // The members show identifiers, so a member that registers late must reach their lists.
  if (auto code = rooms_.roomOf(connection)) roomChanged(RoomChange::Listed, *code, connection);
}

void Signalling::resumeHeld(const std::string& connection) {
  auto* held = heldRequests(connection);
  if (!held) return;
  std::deque<HeldRequest> waiting = std::move(*held);
  connections_[connection].held.reset();
  while (!waiting.empty()) {
    HeldRequest request = std::move(waiting.front());
    waiting.pop_front();
    onEvent(connection, request.args, request.reply);
    if (auto* again = heldRequests(connection)) {
      // Another registration waits now: the rest wait behind it.
      for (auto& rest : waiting) again->push_back(std::move(rest));
      return;
    }
  }
}

// Trust on first use: a bound identifier is only ever registered again with its own key; an
// unbound one is bound by the first valid proof, and without any proof (older clients) it is
// routed but stays free to be bound.
void Signalling::checkIdentity(const std::string& userId, const identity::RegistrationProof& proof,
                               IdentityVerdict verdict) {
  using State = identity::RegistrationProof::State;
  bindings_->keyOf(userId, [this, userId, proof, verdict = std::move(verdict)](
                               std::optional<std::string> bound) mutable {
    if (bound) {
      if (bound->empty()) return verdict(Refusal::Unavailable);
      if (proof.state == State::Valid && proof.publicKey == *bound) return verdict(std::nullopt);
      return verdict(Refusal::IdentityTaken);
    }
    if (proof.state == State::Invalid) return verdict(Refusal::BadSignature);
    if (proof.state != State::Valid) return verdict(std::nullopt);
    bindings_->bind(userId, proof.publicKey, [verdict = std::move(verdict)](bool recorded) {
      verdict(recorded ? std::nullopt : std::optional<Refusal>(Refusal::Unavailable));
    });
  });
}

void Signalling::createRoom(const std::string& connection, Reply& reply) {
  if (!reservations_) {
    leaveRoom(connection);
    return enterRoom(connection, freshCode(), reply);
  }
  hold(connection);
  reserveRoom(connection, kRoomCodeAttempts, std::exchange(reply, Reply()));
}

// Codes are drawn from so many that a clash is rare; a run of them means something is wrong.
void Signalling::reserveRoom(const std::string& connection, int attempts, Reply reply) {
  const std::string code = freshCode();
  reservations_->reserve(code, [this, connection, attempts, code, reply = std::move(reply)](
                                   RoomCodeReservations::Outcome outcome) mutable {
    // The connection ended meanwhile.
    if (!heldRequests(connection)) return;
    using Outcome = RoomCodeReservations::Outcome;
    // A room of this code may have reached this instance's mirror meanwhile.
    const bool taken = outcome == Outcome::Taken || rooms_.exists(code);
    if (outcome != Outcome::Unavailable && taken && attempts > 1) {
      return reserveRoom(connection, attempts - 1, std::move(reply));
    }
    if (outcome == Outcome::Reserved && !taken) {
      leaveRoom(connection);
      enterRoom(connection, code, reply);
    } else {
      reply.refuse(Refusal::Unavailable);
    }
    resumeHeld(connection);
  });
}

void Signalling::joinRoom(const std::string& connection, const Json& arg, Reply& reply) {
  if (!arg.is_string()) return reply.refuse(Refusal::BadRequest);
  const std::string code = normaliseRoomCode(arg.get_ref<const std::string&>());
  // No code of another length was ever issued.
  if (code.size() != kRoomCodeLength) return reply.refuse(Refusal::BadRequest);
  if (rooms_.exists(code)) return enterRoom(connection, code, reply);
  if (!reservations_) return reply.refuse(Refusal::NoSuchRoom);
  hold(connection);
  reservations_->awaitRoom(
      code, [this, connection, code, reply = std::exchange(reply, Reply())](bool lives) mutable {
        if (!heldRequests(connection)) return;
        if (lives && rooms_.exists(code)) {
          enterRoom(connection, code, reply);
        } else {
          reply.refuse(Refusal::NoSuchRoom);
        }
        resumeHeld(connection);
      });
}

// A member whose connection came back returns to its room; a room that the service forgot (it
// restarted) is made again under the same code, so the group stays together.
void Signalling::rejoinRoom(const std::string& connection, const Json& arg, Reply& reply) {
  const std::string* text = stringField(arg, "roomCode");
  if (!text) return reply.refuse(Refusal::BadRequest);
  const std::string code = normaliseRoomCode(*text);
  if (!isRoomCode(code)) return reply.refuse(Refusal::BadRequest);
  if (!users_.userOf(connection)) return reply.refuse(Refusal::NotRegistered);
  enterRoom(connection, code, reply);
}

// Makes connection a member of code (creating the room if it has none) and confirms it.
void Signalling::enterRoom(const std::string& connection, const std::string& code, Reply& reply) {
  // A member that enters its own room again is confirmed without being announced again.
  const bool entering = rooms_.roomOf(connection) != code;
  if (entering) {
    if (rooms_.members(code).size() >= roomSizeLimit_) return reply.refuse(Refusal::RoomFull);
    leaveRoom(connection);
    rooms_.join(code, connection);
    memberChanged(connection);
  }
  reply.ok(Json{{"roomCode", code}});
  out_.emit(connection, "room-joined", Json{{"roomCode", code}});
  roomChanged(entering ? RoomChange::Joined : RoomChange::Listed, code, connection);
}

bool Signalling::onEventText(const std::string& connection, std::string_view name,
                             const base::JsonView& args) {
  const RelayEvent* event = relayEventNamed(name);
  if (!event) return false;
  if (auto request = readRelay(connection, *event, args.at(1))) {
    relayText(connection, request->target, event->out, relayPayload(connection, *request));
  }
  return true;
}

// Forwards the payload as it came: no allocation once the buffers are warm.
void Signalling::relayText(const std::string& connection, std::string_view target,
                           std::string_view event, std::span<const std::string_view> payload) {
  // Only members of the sender's own room can be reached by connection id.
  const std::string* room = rooms_.roomPointerOf(connection);
  if (!room) return;
  thread_local std::string targetKey;
  targetKey.assign(target);
  const std::string* targetRoom = rooms_.roomPointerOf(targetKey);
  if (!targetRoom || *targetRoom != *room) return;
  out_.emitText(targetKey, event, payload);
}

void Signalling::routeToUser(const std::string& connection, const Json& arg, bool invite,
                             Reply& reply) {
  const std::string* targetUserId = identifierField(arg, "targetUserId");
  if (!targetUserId) return reply.refuse(Refusal::BadRequest);
  const Json* code = nullptr;
  if (invite) {
    auto it = arg.find("roomCode");
    if (it == arg.end() || !(it->is_string() || it->is_null())) {
      return reply.refuse(Refusal::BadRequest);
    }
    code = &*it;
  }
  auto sender = users_.userOf(connection);
  if (!sender) return reply.refuse(Refusal::NotRegistered);
  auto target = users_.connectionOf(*targetUserId);
  if (!target) return reply.refuse(Refusal::Offline);
  Json payload = Json::object();
  if (invite) {
    payload["fromUserId"] = *sender;
    payload["roomCode"] = *code;
    // The name the inviter goes by, passed on as given; the receiver checks its length again.
    const std::string* name = stringField(arg, "name");
    if (name && name->size() <= kMaxDisplayNameBytes) payload["fromName"] = *name;
  } else {
    payload["newFriendId"] = *sender;
  }
  // The key the sender proved, so the receiver can hold its peer to it.
  if (const std::string* key = publicKeyOf(connection)) payload["senderPublicKey"] = *key;
  out_.emit(*target, invite ? "receive-invite" : "friend-added-notify", std::move(payload));
  reply.ok();
}

void Signalling::leaveRoom(const std::string& connection) {
  if (auto code = rooms_.leave(connection)) roomChanged(RoomChange::Left, *code, connection);
}

void Signalling::roomChanged(RoomChange change, const std::string& code,
                             const std::string& connection) {
  if (order_) return order_->record(change, code, connection);
  announce({code, change, connection, rooms_.members(code)});
}

void Signalling::announce(const RoomNews& news) {
  switch (news.change) {
    case RoomChange::Joined: {
      // Existing members take the initiator role toward the newcomer; the newcomer gets none.
      const Json joined{{"peerId", news.connection}, {"userId", userIdOrNull(news.connection)}};
      for (const auto& member : news.members) {
        if (member != news.connection) out_.emit(member, "peer-joined", joined);
      }
      break;
    }
    case RoomChange::Left:
      for (const auto& member : news.members) {
        out_.emit(member, "peer-left", Json{{"peerId", news.connection}});
      }
      break;
    case RoomChange::Dropped:
      return;
    case RoomChange::Listed:
      break;
  }
  sendRoomUpdate(news.members);
}

void Signalling::sendRoomUpdate(const std::vector<std::string>& listed) {
  Json members = Json::array();
  for (const auto& member : listed) {
    Json entry{{"userId", userIdOrNull(member)}, {"peerId", member}};
    // The key this member proved, for peers to hold its own proof to.
    if (const std::string* key = publicKeyOf(member)) entry["publicKey"] = *key;
    members.push_back(std::move(entry));
  }
  const Json payload{{"members", members}};
  for (const auto& member : listed) out_.emit(member, "room-update", payload);
}

Json Signalling::userIdOrNull(const std::string& connection) const {
  auto userId = users_.userOf(connection);
  return userId ? Json(*userId) : Json(nullptr);
}

std::string Signalling::freshCode() {
  std::string code;
  do {
    code = makeRoomCode(randomByte_);
  } while (rooms_.exists(code));
  return code;
}

}  // namespace moravel::signalling
