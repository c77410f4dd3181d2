#pragma once

#include <string_view>

#include "engineio/server.h"

namespace moravel::net {

// Which Engine.IO endpoint serves a request path.
struct Router {
  eio::Server* socketIo = nullptr;  // "/socket.io/"
  eio::Server* echo = nullptr;      // "/engine.io/", only for protocol tests

  eio::Server* route(std::string_view target) const {
    if (socketIo && target.substr(0, 11) == "/socket.io/") return socketIo;
    if (echo && target.substr(0, 11) == "/engine.io/") return echo;
    return nullptr;
  }
};

}  // namespace moravel::net
