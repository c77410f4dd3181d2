/*
 * Builds the argument lists of the Redis commands that change, replay, restore and read a room's
 * log, and parses the news they produce; sending them is left to the caller. Each change runs in
 * one Lua script, which Redis executes without other commands in between, so the list, the number,
 * the log entry and the published text agree. Logged and published news share one text form, which
 * decodeRoomNews reads.
 */
#include "cluster/room_log.h"

#include <charconv>

namespace moravel::cluster {
namespace {

using signalling::RoomChange;

// KEYS: the room's members, its sequence, its log. ARGV: the change, the connection, the code,
// the keys' lifetime in ms, the channel, the log's length, and 'replay' for a change recorded
// late. A departure of a connection that is not listed (several instances may record it for a
// dead one) changes nothing and is not published.
constexpr std::string_view kChangeScript = R"lua(
local members, sequence, log = KEYS[1], KEYS[2], KEYS[3]
local change, connection = ARGV[1], ARGV[2]
local listed = redis.call('LPOS', members, connection)
if change == 'restored' or (listed and change == 'joined' and ARGV[7] == 'replay') then
  if not listed then redis.call('RPUSH', members, connection) end
  redis.call('PEXPIRE', members, ARGV[4])
  return 0
elseif change == 'joined' then
  if listed then redis.call('LREM', members, 0, connection) end
  redis.call('RPUSH', members, connection)
elseif not listed then
  return 0
elseif change ~= 'listed' then
  redis.call('LREM', members, 0, connection)
end
local list = redis.call('LRANGE', members, 0, -1)
local number = redis.call('INCR', sequence)
local news = ARGV[3] .. '\n' .. number .. '\n' .. change .. '\n' .. connection .. '\n' ..
  table.concat(list, ' ')
if #list == 0 then
  redis.call('DEL', sequence, log)
else
  redis.call('RPUSH', log, news)
  redis.call('LTRIM', log, -tonumber(ARGV[6]), -1)
  redis.call('PEXPIRE', members, ARGV[4])
  redis.call('PEXPIRE', sequence, ARGV[4])
  redis.call('PEXPIRE', log, ARGV[4])
end
redis.call('PUBLISH', ARGV[5], news)
return number
)lua";

// KEYS: the room's sequence, its log.
constexpr std::string_view kCatchUpScript = R"lua(
return {redis.call('GET', KEYS[1]) or '0', redis.call('LRANGE', KEYS[2], 0, -1)}
)lua";

// The script compares these words and decodeRoomNews reads them back, so a changed word must
// change in the script too.
std::string_view changeName(RoomChange change) {
  switch (change) {
    case RoomChange::Joined:
      return "joined";
    case RoomChange::Left:
      return "left";
    case RoomChange::Dropped:
      return "dropped";
    case RoomChange::Listed:
      return "listed";
  }
  // Reached only by a value that no case handles; "listed" is the word that leaves the list of
  // members as it is.
  return "listed";
}

// "restored" is absent because the script returns before publishing it, so no news carries it.
std::optional<RoomChange> changeNamed(std::string_view name) {
  for (auto change :
       {RoomChange::Joined, RoomChange::Left, RoomChange::Dropped, RoomChange::Listed}) {
    if (changeName(change) == name) return change;
  }
  return std::nullopt;
}

// The order is the script's interface: "3" makes the next three arguments KEYS[1] to KEYS[3], and
// the seven after them ARGV[1] to ARGV[7]. The change is passed as text because "restored" has no
// RoomChange here.
std::vector<std::string> scriptCommand(std::string_view change, const std::string& code,
                                       const std::string& connection, bool replay = false) {
  return {"EVAL",
          std::string(kChangeScript),
          "3",
          roomMembersKey(code),
          roomSequenceKey(code),
          roomLogKey(code),
          std::string(change),
          connection,
          code,
          std::to_string(kRoomLogLifetime.count()),
          kRoomChannel,
          std::to_string(kRoomLogLength),
          replay ? "replay" : "live"};
}

}  // namespace

std::string roomMembersKey(const std::string& code) {
  return "moravel:room-members:" + code;
}

std::string roomSequenceKey(const std::string& code) {
  return "moravel:room-sequence:" + code;
}

// A live join of a connection already listed moves it to the end of the list and is published with
// a new number.
std::vector<std::string> roomChangeCommand(RoomChange change, const std::string& code,
                                           const std::string& connection) {
  return scriptCommand(changeName(change), code, connection);
}

std::string roomLogKey(const std::string& code) {
  return "moravel:room-log:" + code;
}

// The replay mark affects joins only; a repeated departure finds its connection unlisted and does
// nothing in either mode.
std::vector<std::string> roomReplayCommand(RoomChange change, const std::string& code,
                                           const std::string& connection) {
  return scriptCommand(changeName(change), code, connection, true);
}

// One script reads both, so no change can fall between the number and the log. The number comes
// back as text.
std::vector<std::string> roomCatchUpCommand(const std::string& code) {
  return {"EVAL", std::string(kCatchUpScript), "2", roomSequenceKey(code), roomLogKey(code)};
}

// A missing connection is appended, so after a loss the list follows the order of the restores.
// The sequence does not advance.
std::vector<std::string> roomRestoreCommand(const std::string& code,
                                            const std::string& connection) {
  return scriptCommand("restored", code, connection);
}

// A join of c2 to a room holding c1, as change 5 of room AB, reads "AB\n5\njoined\nc2\nc1 c2".
// Four lines must end in a newline; what remains is the member list.
std::optional<OrderedRoomNews> decodeRoomNews(std::string_view text) {
  std::string_view lines[4];
  for (auto& line : lines) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  OrderedRoomNews ordered;
  const auto [ptr, ec] =
      std::from_chars(lines[1].data(), lines[1].data() + lines[1].size(), ordered.sequence);
  auto change = changeNamed(lines[2]);
  // from_chars stops at the first character that is no digit, so "5x" would pass as 5 without the
  // check on ptr.
  if (ec != std::errc() || ptr != lines[1].data() + lines[1].size() || !change ||
      lines[0].empty() || lines[3].empty()) {
    return std::nullopt;
  }
  ordered.news.code = lines[0];
  ordered.news.change = *change;
  ordered.news.connection = lines[3];
  // After the last member left the rest is empty, and members stays empty.
  while (!text.empty()) {
    const auto end = text.find(' ');
    const std::string_view member = text.substr(0, end);
    if (!member.empty()) ordered.news.members.emplace_back(member);
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return ordered;
}

}  // namespace moravel::cluster
