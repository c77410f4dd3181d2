#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/json_scan.h"
#include "signalling/room_code.h"
#include "signalling/room_index.h"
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
};

// Rooms, identifier routing and the negotiation relay. Knows connections only by id and
// events only by name and JSON arguments.
class Signalling {
 public:
  Signalling(Outbox& out, ByteSource randomByte);

  // args is the event array: its name, then its arguments.
  void onEvent(const std::string& connection, const Json& args);
  // The same for an event still in text form (args scanned); false when it is not one that
  // this way serves, and onEvent should have it.
  bool onEventText(const std::string& connection, std::string_view name,
                   const base::JsonView& args);
  void onDisconnect(const std::string& connection);

  const RoomIndex& rooms() const { return rooms_; }
  const UserRegistry& users() const { return users_; }

 private:
  void registerUser(const std::string& connection, const Json& arg);
  void createRoom(const std::string& connection);
  void joinRoom(const std::string& connection, const Json& arg);
  void relay(const std::string& connection, const base::JsonView& arg, std::string_view field,
             std::string_view event);
  void routeToUser(const std::string& connection, const Json& arg, bool invite);
  void leaveRoom(const std::string& connection);
  void sendRoomUpdate(const std::string& code);
  std::string freshCode();

  Outbox& out_;
  ByteSource randomByte_;
  RoomIndex rooms_;
  UserRegistry users_;
};

}  // namespace moravel::signalling
