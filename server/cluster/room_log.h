#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signalling/room_order.h"

namespace moravel::cluster {

// The one order of the changes to rooms across a cluster. For each room Redis keeps
//   moravel:room-members:CODE   its members, in the order they joined (a list);
//   moravel:room-sequence:CODE  the number of its latest change;
//   moravel:room-log:CODE       its latest changes as they were published, oldest first.
// One script applies a change to the first two and publishes the room as it stands after it on
// moravel:rooms, in one step, so every instance reads the changes of a room in the order Redis
// applied them, each with the list that results. The log lets an instance that was cut off from
// the channel (Redis restarted) tell its members what they missed, in the same order. The keys
// expire unless renewed, as the room's code is, and go once the room has emptied.

inline const std::string kRoomChannel = "moravel:rooms";
// Renewed with the room's code while an instance serves its members.
constexpr auto kRoomLogLifetime = std::chrono::milliseconds(10000);
// Changes kept per room: far more than a room sees while Redis restarts.
constexpr int kRoomLogLength = 32;

std::string roomMembersKey(const std::string& code);
std::string roomSequenceKey(const std::string& code);
std::string roomLogKey(const std::string& code);

// A change as the script published it.
struct OrderedRoomNews {
  std::uint64_t sequence = 0;
  signalling::RoomNews news;
};

// The command that records a change (and publishes it when it is one).
std::vector<std::string> roomChangeCommand(signalling::RoomChange change, const std::string& code,
                                           const std::string& connection);
// The same for a change that was made while Redis could not be reached, and is recorded once it
// can: the answer to the first try may have been lost after Redis applied it, so a join of a
// connection that is listed already changes nothing.
std::vector<std::string> roomReplayCommand(signalling::RoomChange change, const std::string& code,
                                           const std::string& connection);
// The command that puts connection back into its room's list when Redis lost it (a restart
// without its data), telling nobody: the members still know of each other.
std::vector<std::string> roomRestoreCommand(const std::string& code, const std::string& connection);

// The script publishes lines: the code, the sequence number, the change (joined, left, dropped,
// listed), the connection, and the members separated by spaces. nullopt for other text.
std::optional<OrderedRoomNews> decodeRoomNews(std::string_view text);

// The command that reads a room's sequence number (0 when it has none) and its log, in one step.
std::vector<std::string> roomCatchUpCommand(const std::string& code);

}  // namespace moravel::cluster
