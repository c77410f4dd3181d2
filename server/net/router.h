#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "engineio/server.h"
#include "net/handover.h"

namespace moravel::net {

// Which Engine.IO endpoint of one loop serves a request path, and where a connection goes
// whose request names a session of another loop.
struct Router {
  eio::Server* socketIo = nullptr;  // "/socket.io/"
  eio::Server* echo = nullptr;      // "/engine.io/", only for protocol tests
  eio::Placement placement;         // this loop among the service's loops
  std::function<void(std::size_t loop, Handover handover)> handOver;

  eio::Server* route(std::string_view target) const {
    if (socketIo && target.substr(0, 11) == "/socket.io/") return socketIo;
    if (echo && target.substr(0, 11) == "/engine.io/") return echo;
    return nullptr;
  }
};

}  // namespace moravel::net
