/*
 * Computes the handshake answer that proves the server understood the WebSocket upgrade.
 */
#include "net/ws_handshake.h"

#include <openssl/sha.h>

#include "base/base64.h"

namespace moravel::net::ws {

std::optional<std::string> acceptKeyFor(std::string_view clientKey) {
  const auto decoded = base::base64Decode(clientKey);
  if (!decoded || decoded->size() != 16) return std::nullopt;
  // The hash covers the Base64 text as the client sent it; the decoded bytes serve only for the
  // length check.
  std::string text(clientKey);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base::base64Encode(
      std::string_view(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH));
}

}  // namespace moravel::net::ws
