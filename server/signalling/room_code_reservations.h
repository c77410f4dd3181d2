#pragma once

#include <functional>
#include <string>

namespace moravel::signalling {

// Where a new room's code is reserved when rooms live in more than one process, so that no two
// live rooms anywhere share a code. A reservation may be answered later, on the loop that asked.
class RoomCodeReservations {
 public:
  enum class Outcome {
    Reserved,     // the code is this room's now
    Taken,        // a live room elsewhere has it: draw another
    Unavailable,  // the reservations cannot be reached just now
  };
  using Answer = std::function<void(Outcome outcome)>;

  virtual ~RoomCodeReservations() = default;
  virtual void reserve(const std::string& code, Answer answer) = 0;
  // Whether a room of this code lives anywhere: a room that was just made on another
  // instance may be reserved before its news arrives here, and is waited for a moment.
  virtual void awaitRoom(const std::string& code, std::function<void(bool lives)> answer) = 0;
};

}  // namespace moravel::signalling
