/*
 * Builds time-limited TURN login data for one user. iceServersPayload adds the ttl to the caller's
 * clock, has turnUsername put that expiry in the username, signs exactly that string with
 * turnCredential and wraps both in JSON. Nothing is stored: the expiry travels inside the signed
 * username.
 */
#include "signalling/turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace moravel::signalling {
namespace {

// A STUN username is at most 513 bytes; identifiers are far shorter than this.
constexpr std::size_t kMaxUserIdInUsername = 64;

bool fitsUsername(std::string_view userId) {
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7f.
  return !userId.empty() && userId.size() <= kMaxUserIdInUsername &&
         std::all_of(userId.begin(), userId.end(),
                     [](char c) { return c > ' ' && c < 0x7f && c != ':'; });
}

}  // namespace

std::string turnUsername(std::int64_t expiresAt, std::string_view userId) {
  std::string username = std::to_string(expiresAt);
  if (fitsUsername(userId)) {
    username += ':';
    username += userId;
  }
  return username;
}

std::string turnCredential(std::string_view secret, std::string_view username) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(username.data()), username.size(), digest, &length);
  // Base64 takes 4 characters for every 3 bytes begun, plus a NUL that EVP_EncodeBlock writes but
  // leaves out of its result: the 20 bytes of SHA-1 give written = 28.
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
}

nlohmann::ordered_json iceServersPayload(const TurnConfig& config, std::string_view userId,
                                         std::int64_t nowUnix) {
  const std::string username = turnUsername(nowUnix + config.ttl.count(), userId);
  nlohmann::ordered_json server = nlohmann::ordered_json::object();
  server["urls"] = config.urls;
  server["username"] = username;
  server["credential"] = turnCredential(config.secret, username);
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["iceServers"] = nlohmann::ordered_json::array({std::move(server)});
  payload["ttl"] = config.ttl.count();
  return payload;
}

}  // namespace moravel::signalling
