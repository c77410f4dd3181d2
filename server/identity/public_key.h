#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::identity {

using Json = nlohmann::ordered_json;

// An ECDSA P-256 public key as clients send it: a JWK object ({"kty":"EC","crv":"P-256","x","y"})
// or the base64 text of its SubjectPublicKeyInfo. Returns the key's one canonical form, the
// base64 of its DER SubjectPublicKeyInfo, so that two spellings of one key compare equal; null
// for anything that is not a valid P-256 point.
std::optional<std::string> canonicalPublicKey(const Json& key);

// Whether `signature` (base64 of the 64-byte r||s form WebCrypto produces) is an ECDSA P-256
// SHA-256 signature of `message` by the key `publicKey` (canonical form).
bool verifySignature(const std::string& publicKey, std::string_view message,
                     std::string_view signature);

}  // namespace moravel::identity
