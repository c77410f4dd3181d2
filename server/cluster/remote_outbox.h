#pragma once

#include <string>
#include <string_view>

namespace moravel::cluster {

// Where events for connections that live on other instances of a cluster go.
class RemoteOutbox {
 public:
  virtual ~RemoteOutbox() = default;
  // payload is the event's argument as JSON text; an unknown connection gets nothing.
  virtual void sendRemote(const std::string& connection, std::string_view event,
                          std::string_view payload) = 0;
};

}  // namespace moravel::cluster
