#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json_scan.h"
#include "identity/key_bindings.h"
#include "identity/registration_proof.h"
#include "signalling/abuse_limits.h"
#include "signalling/member_state.h"
#include "signalling/reply.h"
#include "signalling/room_code.h"
#include "signalling/room_code_reservations.h"
#include "signalling/room_index.h"
#include "signalling/room_order.h"
#include "signalling/user_registry.h"

namespace moravel::signalling {

using Json = nlohmann::ordered_json;

// Where the signalling logic sends its events; connections are named by their ids.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void emit(const std::string& connection, const std::string& event, Json payload) = 0;
  // The same with the payload as JSON text in parts, for a relay that forwards what it got.
  virtual void emitText(const std::string& connection, std::string_view event,
                        std::span<const std::string_view> payload);
  // Told after each successful registration, for what the transport side adds to it.
  virtual void registered(const std::string& /*connection*/, const std::string& /*userId*/) {}
  // Ends a connection that kept going over its limits.
  virtual void closeConnection(const std::string& /*connection*/) {}
};

// Who may register an identifier and how often a connection may knock. The defaults keep the
// bindings in memory.
struct Guards {
  std::unique_ptr<identity::KeyBindings> bindings = std::make_unique<identity::MemoryKeyBindings>();
  AbuseLimitConfig limits{};
  // Members one room takes; a join beyond it is refused.
  std::size_t roomSizeLimit = 16;
};

// Rooms, identifier routing and the negotiation relay. Knows connections only by id and
// events only by name and JSON arguments.
class Signalling {
 public:
  // Identifiers are at most this long; a longer one is no identifier.
  static constexpr std::size_t kMaxIdentifierBytes = 64;
  // Codes drawn for one new room before it is refused as unavailable, in a cluster.
  static constexpr int kRoomCodeAttempts = 5;

  Signalling(Outbox& out, ByteSource randomByte, Guards guards = {});

  // A new connection from address, which the limits per address count.
  void onConnect(const std::string& connection, const std::string& address);
  // args is the event array: its name, then its arguments. The requests among the events answer
  // through reply.
  void onEvent(const std::string& connection, const Json& args, Reply& reply);
  void onEvent(const std::string& connection, const Json& args) {
    Reply unanswered;
    onEvent(connection, args, unanswered);
  }
  // The same for an event still in text form (args scanned); false when it is not one that
  // this way serves, and onEvent should have it.
  bool onEventText(const std::string& connection, std::string_view name,
                   const base::JsonView& args);
  // Sends payload (the parts of a relay's outgoing argument, see relay.h) to target as event,
  // when target is in the sender's room; nothing otherwise.
  void relayText(const std::string& connection, std::string_view target, std::string_view event,
                 std::span<const std::string_view> payload);
  void onDisconnect(const std::string& connection);
  // The service is going down: connections that end from now on have not left their rooms, so
  // nobody is told of it.
  void stop() { stopping_ = true; }

  // In a cluster: told of every change to this instance's members.
  void setObserver(MemberObserver* observer) { observer_ = observer; }
  // In a cluster: new room codes are reserved there before a room takes them.
  void setRoomCodeReservations(RoomCodeReservations* reservations) { reservations_ = reservations; }
  // In a cluster: the changes to rooms are put in order there, and announced once they come
  // back through announce().
  void setRoomOrder(RoomOrder* order) { order_ = order; }
  // Tells the members in news of the change; in a cluster each process's own members.
  void announce(const RoomNews& news);
  MemberState memberState(const std::string& connection) const;
  // A member of another instance as that instance reports it. Nobody is told here: the instance
  // that owns the member tells the others itself.
  void mirror(const MemberState& state);
  void mirrorGone(const std::string& connection);

  const RoomIndex& rooms() const { return rooms_; }
  const UserRegistry& users() const { return users_; }

 private:
  // A request that waits for its connection's registration to be decided.
  struct HeldRequest {
    Json args;
    Reply reply;
  };
  // What this class keeps of one connection. Its room and identifier are in rooms_ and users_,
  // which are looked up from the room and the identifier as well; its request buckets are in
  // limits_, beside those of its address.
  struct ConnectionRecord {
    // The key it proved at registration, sent along with what it asks of others.
    std::optional<std::string> publicKey;
    // Set while its registration or new room waits for a store: the requests it sent since,
    // handled after it as they would have been without the wait.
    std::optional<std::deque<HeldRequest>> held;
  };
  using IdentityVerdict = std::function<void(std::optional<Refusal> refusal)>;

  void registerUser(const std::string& connection, const Json& arg, Reply& reply);
  void checkIdentity(const std::string& userId, const identity::RegistrationProof& proof,
                     IdentityVerdict verdict);
  void completeRegistration(const std::string& connection, const std::string& userId,
                            const identity::RegistrationProof& proof, Reply& reply);
  // Handles what the connection sent while its registration waited, in order, until another
  // registration has to wait.
  void resumeHeld(const std::string& connection);
  // False when a limit refused the request; a connection that keeps going over is closed.
  bool withinLimit(const std::string& connection, AbuseLimits::Verdict verdict, Reply& reply);
  void createRoom(const std::string& connection, Reply& reply);
  // Draws codes until one is reserved, at most `attempts` times.
  void reserveRoom(const std::string& connection, int attempts, Reply reply);
  void joinRoom(const std::string& connection, const Json& arg, Reply& reply);
  void rejoinRoom(const std::string& connection, const Json& arg, Reply& reply);
  void enterRoom(const std::string& connection, const std::string& code, Reply& reply);
  void routeToUser(const std::string& connection, const Json& arg, bool invite, Reply& reply);
  void leaveRoom(const std::string& connection);
  // Announces a change at once, or records it in the cluster's order to be announced from there.
  void roomChanged(RoomChange change, const std::string& code, const std::string& connection);
  void sendRoomUpdate(const std::vector<std::string>& members);
  // The identifier connection registered, as members are listed: null before it registers.
  Json userIdOrNull(const std::string& connection) const;
  std::string freshCode();
  void memberChanged(const std::string& connection);
  // The key connection proved, or null.
  const std::string* publicKeyOf(const std::string& connection) const;
  void setPublicKey(const std::string& connection, const std::optional<std::string>& key);
  // Makes connection's requests wait from now on, until resumeHeld.
  void hold(const std::string& connection);
  // The requests waiting behind connection's registration or new room; null when none waits.
  std::deque<HeldRequest>* heldRequests(const std::string& connection);

  Outbox& out_;
  ByteSource randomByte_;
  RoomIndex rooms_;
  UserRegistry users_;
  std::unique_ptr<identity::KeyBindings> bindings_;
  AbuseLimits limits_;
  std::size_t roomSizeLimit_;
  std::unordered_map<std::string, ConnectionRecord> connections_;
  bool stopping_ = false;
  MemberObserver* observer_ = nullptr;
  RoomCodeReservations* reservations_ = nullptr;
  RoomOrder* order_ = nullptr;
};

}  // namespace moravel::signalling
