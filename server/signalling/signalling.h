#pragma once

#include <nlohmann/json.hpp>
#include <string>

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
};

// Rooms, identifier routing and the negotiation relay. Knows connections only by id and
// events only by name and JSON arguments.
class Signalling {
 public:
  Signalling(Outbox& out, ByteSource randomByte);

  // args is the event array: its name, then its arguments.
  void onEvent(const std::string& connection, const Json& args);
  void onDisconnect(const std::string& connection);

  const RoomIndex& rooms() const { return rooms_; }
  const UserRegistry& users() const { return users_; }

 private:
  void registerUser(const std::string& connection, const Json& arg);
  void createRoom(const std::string& connection);
  void joinRoom(const std::string& connection, const Json& arg);
  void relay(const std::string& connection, const Json& arg, const char* field, const char* event);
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
