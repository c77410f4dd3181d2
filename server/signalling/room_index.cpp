/*
 * Keeps each member's room and each room's member list, changing both maps together in join and
 * leave so that lookups from either side agree.
 */
#include "signalling/room_index.h"

#include <algorithm>

namespace moravel::signalling {

void RoomIndex::join(const std::string& code, const std::string& member) {
  rooms_[code].push_back(member);
  roomOfMember_[member] = code;
}

std::optional<std::string> RoomIndex::leave(const std::string& member) {
  auto it = roomOfMember_.find(member);
  if (it == roomOfMember_.end()) return std::nullopt;
  // Taken out before the erase, which destroys the entry; the code is still needed to find the
  // room.
  std::string code = std::move(it->second);
  roomOfMember_.erase(it);
  auto room = rooms_.find(code);
  if (room != rooms_.end()) {
    auto& list = room->second;
    // std::remove keeps the others in their order of joining.
    list.erase(std::remove(list.begin(), list.end(), member), list.end());
    if (list.empty()) rooms_.erase(room);
  }
  return code;
}

std::optional<std::string> RoomIndex::roomOf(const std::string& member) const {
  auto it = roomOfMember_.find(member);
  if (it == roomOfMember_.end()) return std::nullopt;
  return it->second;
}

const std::string* RoomIndex::roomPointerOf(const std::string& member) const {
  auto it = roomOfMember_.find(member);
  return it == roomOfMember_.end() ? nullptr : &it->second;
}

const std::vector<std::string>& RoomIndex::members(const std::string& code) const {
  // One shared empty list, so an unknown code yields a valid reference without creating a room.
  static const std::vector<std::string> kNone;
  auto it = rooms_.find(code);
  return it == rooms_.end() ? kNone : it->second;
}

}  // namespace moravel::signalling
