/*
 * Maps each error code to its fixed text and builds the small JSON body that carries both.
 */
#include "engineio/errors.h"

namespace moravel::eio {

std::string_view errorMessage(Error error) {
  switch (error) {
    case Error::UnknownTransport:
      return "Transport unknown";
    case Error::UnknownSid:
      return "Session ID unknown";
    case Error::BadHandshakeMethod:
      return "Bad handshake method";
    case Error::BadRequest:
      return "Bad request";
    case Error::Forbidden:
      return "Forbidden";
    case Error::UnsupportedProtocolVersion:
      return "Unsupported protocol version";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "Bad request";
}

std::string errorBody(Error error) {
  // UnknownSid, for example, gives {"code":1,"message":"Session ID unknown"}; the fixed texts need
  // no JSON escaping.
  return "{\"code\":" + std::to_string(static_cast<int>(error)) + ",\"message\":\"" +
         std::string(errorMessage(error)) + "\"}";
}

}  // namespace moravel::eio
