#include "signalling/signalling.h"

namespace moravel::signalling {
namespace {

// The string member `key` of an object argument, or null when it is missing or not a string.
const std::string* stringField(const Json& arg, const char* key) {
  if (!arg.is_object()) return nullptr;
  auto it = arg.find(key);
  if (it == arg.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The negotiation events, each relayed with one field of its argument.
struct RelayEvent {
  std::string_view name;
  std::string_view field;
  std::string_view out;
};
constexpr RelayEvent kRelayEvents[] = {
    {"offer", "offer", "offer-received"},
    {"answer", "answer", "answer-received"},
    {"ice-candidate", "candidate", "ice-candidate-received"},
};

const RelayEvent* relayEventNamed(std::string_view name) {
  for (const auto& event : kRelayEvents) {
    if (event.name == name) return &event;
  }
  return nullptr;
}

}  // namespace

void Outbox::emitText(const std::string& connection, std::string_view event,
                      std::span<const std::string_view> payload) {
  std::string text;
  for (auto part : payload) text += part;
  emit(connection, std::string(event), Json::parse(text));
}

Signalling::Signalling(Outbox& out, ByteSource randomByte)
    : out_(out), randomByte_(std::move(randomByte)) {}

void Signalling::onEvent(const std::string& connection, const Json& args) {
  if (!args.is_array() || args.empty() || !args[0].is_string()) return;
  const std::string& name = args[0].get_ref<const std::string&>();
  static const Json kNone;
  const Json& arg = args.size() > 1 ? args[1] : kNone;

  if (name == "register-user") {
    registerUser(connection, arg);
  } else if (name == "create-room") {
    createRoom(connection);
  } else if (name == "join-room") {
    joinRoom(connection, arg);
  } else if (relayEventNamed(name)) {
    // Relays forward text; an event that came decoded goes back to text once.
    const std::string text = args.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    thread_local std::vector<base::JsonToken> tape;
    if (base::scanJson(text, tape).ok) onEventText(connection, name, base::JsonView(text, tape, 0));
  } else if (name == "send-invite") {
    routeToUser(connection, arg, true);
  } else if (name == "add-friend-request") {
    routeToUser(connection, arg, false);
  }
}

void Signalling::onDisconnect(const std::string& connection) {
  leaveRoom(connection);
  users_.removeConnection(connection);
}

void Signalling::registerUser(const std::string& connection, const Json& arg) {
  const std::string* userId = stringField(arg, "userId");
  if (!userId) return;
  users_.registerUser(*userId, connection);
  // The members show identifiers, so a member that registers late must reach their lists.
  if (auto code = rooms_.roomOf(connection)) sendRoomUpdate(*code);
}

void Signalling::createRoom(const std::string& connection) {
  leaveRoom(connection);
  const std::string code = freshCode();
  rooms_.join(code, connection);
  out_.emit(connection, "room-joined", Json{{"roomCode", code}});
  sendRoomUpdate(code);
}

void Signalling::joinRoom(const std::string& connection, const Json& arg) {
  if (!arg.is_string()) return;
  const std::string code = normaliseRoomCode(arg.get_ref<const std::string&>());
  if (!rooms_.exists(code)) return;
  if (rooms_.roomOf(connection) == code) {
    // Already a member: confirm without announcing the member again.
    out_.emit(connection, "room-joined", Json{{"roomCode", code}});
    sendRoomUpdate(code);
    return;
  }
  leaveRoom(connection);
  // Existing members take the initiator role toward the newcomer; the newcomer gets none.
  for (const auto& member : rooms_.members(code)) {
    out_.emit(member, "peer-joined", Json{{"peerId", connection}});
  }
  rooms_.join(code, connection);
  out_.emit(connection, "room-joined", Json{{"roomCode", code}});
  sendRoomUpdate(code);
}

bool Signalling::onEventText(const std::string& connection, std::string_view name,
                             const base::JsonView& args) {
  const RelayEvent* event = relayEventNamed(name);
  if (!event) return false;
  relay(connection, args.at(1), event->field, event->out);
  return true;
}

// Forwards the field's text as it came, with the sender's id put before it: no allocation
// once the buffers are warm.
void Signalling::relay(const std::string& connection, const base::JsonView& arg,
                       std::string_view field, std::string_view event) {
  thread_local std::string target;
  if (!arg.find("target").decodedString(target) || target == connection) return;
  const base::JsonView value = arg.find(field);
  if (!value.is(base::JsonToken::Kind::Object)) return;
  // Only members of the sender's own room can be reached by connection id.
  auto room = rooms_.roomOf(connection);
  if (!room || rooms_.roomOf(target) != room) return;
  // Connection ids and field names are plain characters that need no escaping.
  const std::string_view payload[] = {"{\"from\":\"", connection,  "\",\"", field,
                                      "\":",          value.raw(), "}"};
  out_.emitText(target, event, payload);
}

void Signalling::routeToUser(const std::string& connection, const Json& arg, bool invite) {
  const std::string* targetUserId = stringField(arg, "targetUserId");
  if (!targetUserId) return;
  auto sender = users_.userOf(connection);
  auto target = users_.connectionOf(*targetUserId);
  if (!sender || !target) return;
  if (!invite) {
    out_.emit(*target, "friend-added-notify", Json{{"newFriendId", *sender}});
    return;
  }
  auto code = arg.find("roomCode");
  if (code == arg.end() || !(code->is_string() || code->is_null())) return;
  Json payload = Json::object();
  payload["fromUserId"] = *sender;
  payload["roomCode"] = *code;
  out_.emit(*target, "receive-invite", std::move(payload));
}

void Signalling::leaveRoom(const std::string& connection) {
  auto code = rooms_.leave(connection);
  if (!code || !rooms_.exists(*code)) return;
  for (const auto& member : rooms_.members(*code)) {
    out_.emit(member, "peer-left", Json{{"peerId", connection}});
  }
  sendRoomUpdate(*code);
}

void Signalling::sendRoomUpdate(const std::string& code) {
  Json members = Json::array();
  for (const auto& member : rooms_.members(code)) {
    auto userId = users_.userOf(member);
    members.push_back(Json{{"userId", userId ? Json(*userId) : Json(nullptr)}});
  }
  const Json payload{{"members", members}};
  for (const auto& member : rooms_.members(code)) out_.emit(member, "room-update", payload);
}

std::string Signalling::freshCode() {
  std::string code;
  do {
    code = makeRoomCode(randomByte_);
  } while (rooms_.exists(code));
  return code;
}

}  // namespace moravel::signalling
