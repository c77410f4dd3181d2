#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace moravel::signalling {

// Rooms and their members as two mirrored maps. A member is in at most one room; a room lives
// while it has members.
class RoomIndex {
 public:
  bool exists(const std::string& code) const { return rooms_.count(code) > 0; }
  // Adds member to code (creating the room if needed). The member must be in no room.
  void join(const std::string& code, const std::string& member);
  // Removes member from its room; returns the code it left. Deletes the room when it empties.
  std::optional<std::string> leave(const std::string& member);
  std::optional<std::string> roomOf(const std::string& member) const;
  // The same without a copy: the code stays valid until the member leaves; null when in none.
  const std::string* roomPointerOf(const std::string& member) const;
  // Members in the order they joined; empty for an unknown room.
  const std::vector<std::string>& members(const std::string& code) const;
  std::size_t roomCount() const { return rooms_.size(); }

 private:
  std::unordered_map<std::string, std::vector<std::string>> rooms_;
  std::unordered_map<std::string, std::string> roomOfMember_;
};

}  // namespace moravel::signalling
