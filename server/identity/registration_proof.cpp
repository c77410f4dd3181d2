/*
 * Decides whether a registration proves that the client holds its public key. The signed text is
 * rebuilt from the caller's identifier and connection id, with only the timestamp taken from the
 * argument, so a signature made for another connection fails.
 */
#include "identity/registration_proof.h"

#include "identity/public_key.h"

namespace moravel::identity {

std::string registrationMessage(const std::string& userId, const std::string& connection,
                                std::int64_t timestampMs) {
  return "moravel-register-user\n" + userId + "\n" + connection + "\n" +
         std::to_string(timestampMs);
}

RegistrationProof checkRegistration(const Json& arg, const std::string& userId,
                                    const std::string& connection, std::int64_t nowMs) {
  RegistrationProof proof;
  auto key = arg.find("publicKey");
  if (key == arg.end() || key->is_null()) return proof;
  // Every return from here until the last check passes reports Invalid; only a missing or null key
  // stays Absent.
  proof.state = RegistrationProof::State::Invalid;
  auto timestamp = arg.find("timestamp");
  auto signature = arg.find("signature");
  if (timestamp == arg.end() || !timestamp->is_number_integer() || signature == arg.end() ||
      !signature->is_string()) {
    return proof;
  }
  const std::int64_t at = timestamp->get<std::int64_t>();
  const std::int64_t window = kRegistrationFreshness.count();
  // Both ends are included: with nowMs 1000000, timestamps 700000 to 1300000 pass.
  if (at < nowMs - window || at > nowMs + window) return proof;
  auto canonical = canonicalPublicKey(*key);
  if (!canonical) return proof;
  if (!verifySignature(*canonical, registrationMessage(userId, connection, at),
                       signature->get_ref<const std::string&>())) {
    return proof;
  }
  proof.state = RegistrationProof::State::Valid;
  proof.publicKey = std::move(*canonical);
  return proof;
}

}  // namespace moravel::identity
