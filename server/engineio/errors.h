#pragma once

#include <string>
#include <string_view>

namespace moravel::eio {

// The error codes and texts that Engine.IO clients know from the reference server.
enum class Error {
  UnknownTransport = 0,
  UnknownSid = 1,
  BadHandshakeMethod = 2,
  BadRequest = 3,
  Forbidden = 4,
  UnsupportedProtocolVersion = 5,
};

std::string_view errorMessage(Error error);
// The JSON body of a refused polling request: {"code":N,"message":"..."}.
std::string errorBody(Error error);

}  // namespace moravel::eio
