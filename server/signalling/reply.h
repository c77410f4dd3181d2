#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace moravel::signalling {

// Why a request was refused; the sender reads the code in its acknowledgement.
enum class Refusal {
  BadRequest,     // the payload does not have the event's shape
  NotRegistered,  // the sender has not sent "register-user" yet
  Offline,        // no connection is registered under the target identifier
  NoSuchRoom,     // no live room has the code
  IdentityTaken,  // the identifier is bound to another key, or its proof does not check out
  BadSignature,   // a key came with a signature or timestamp that does not check out
  RateLimited,    // the sender went over one of its limits
  Unavailable,    // the service could not record what the request needs
  RoomFull,       // the room has as many members as it takes
};

// The code as it travels: "bad-request", "not-registered", "offline", "no-such-room",
// "identity-taken", "bad-signature", "rate-limited", "unavailable", "room-full".
std::string_view refusalCode(Refusal refusal);

// The answer to one request. The transport layer supplies the sink (a Socket.IO
// acknowledgement); a request that asked for none gets a reply that goes nowhere. Only the first
// answer is sent.
class Reply {
 public:
  using Json = nlohmann::ordered_json;
  using Sink = std::function<void(Json answer)>;
  // Told of a refusal as it is sent, also when the request waited and is answered later.
  using RefusalHook = std::function<void(Refusal refusal)>;

  Reply() = default;
  explicit Reply(Sink sink, RefusalHook onRefusal = {})
      : sink_(std::move(sink)), onRefusal_(std::move(onRefusal)) {}

  // {"ok":true} with the given members added after it.
  void ok(Json fields = Json::object());
  // {"ok":false,"error":CODE}
  void refuse(Refusal refusal);
  bool answered() const { return answered_; }

 private:
  void send(Json answer);

  Sink sink_;
  RefusalHook onRefusal_;
  bool answered_ = false;
};

}  // namespace moravel::signalling
