#pragma once

#include <string>
#include <vector>

namespace moravel::signalling {

// What happened to a room, as the members are told of it.
enum class RoomChange {
  Joined,   // connection entered: the others hear "peer-joined", everyone the new list
  Left,     // connection went: the others hear "peer-left" and the new list
  Dropped,  // connection went with its service, which is stopping: nobody is told
  Listed,   // connection's listing changed (it registered, or entered again): everyone hears the
            // list
};

// One change to a room with the room as it is after it: its members in the order they joined.
struct RoomNews {
  std::string code;
  RoomChange change = RoomChange::Listed;
  std::string connection;
  std::vector<std::string> members;
};

// Where the changes to rooms are put in one order when rooms live in more than one process.
// Each change recorded here comes back, in that order and with the room as it stands after it,
// to every process, which tells its own members (Signalling::announce). Two changes that happen
// at once in different processes thus reach every member in the same order, and every member
// ends with the same list.
class RoomOrder {
 public:
  virtual ~RoomOrder() = default;
  // A Left or Dropped change of a connection that is not in the room is no change, and comes
  // back to nobody: several processes may record the departure of a process's members.
  virtual void record(RoomChange change, const std::string& code,
                      const std::string& connection) = 0;
};

}  // namespace moravel::signalling
