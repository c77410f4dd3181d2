#pragma once

#include <optional>
#include <string>

namespace moravel::signalling {

// What the service knows of one connection: its room, the identifier it registered and the key
// it proved. Instances of a cluster tell each other this for their own connections.
struct MemberState {
  std::string connection;
  std::optional<std::string> room;
  std::optional<std::string> userId;
  std::optional<std::string> publicKey;

  bool operator==(const MemberState&) const = default;
};

// Told when one of this instance's connections changes what the others must know of it.
class MemberObserver {
 public:
  virtual ~MemberObserver() = default;
  virtual void memberChanged(const MemberState& state) = 0;
  virtual void memberGone(const std::string& connection) = 0;
};

}  // namespace moravel::signalling
