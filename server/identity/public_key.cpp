/*
 * Turns client-sent P-256 keys into base64 SubjectPublicKeyInfo text and checks ECDSA signatures
 * against such keys, using OpenSSL. A JWK is first rebuilt as SubjectPublicKeyInfo bytes, while a
 * string is base64-decoded to them; both then pass through one parser that admits only P-256.
 * Verification parses its key again, turns the raw signature into DER and hashes the message with
 * SHA-256. Malformed input ends in null or false.
 */
#include "identity/public_key.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "base/base64.h"

namespace moravel::identity {
namespace {

// The DER header of a SubjectPublicKeyInfo for an uncompressed P-256 point (id-ecPublicKey,
// prime256v1, a 66-byte bit string); the 65-byte point 04||x||y follows it.
constexpr unsigned char kP256SpkiHeader[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kCoordinateBytes = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Rewrites its own copy into the standard alphabet, so "a-b_" reaches base64Decode as "a+b/". A
// "+" or "/" in the input is refused, since base64url has neither.
std::optional<std::string> base64UrlDecode(std::string text) {
  for (char& c : text) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/')
      return std::nullopt;
  }
  return base::base64Decode(text);
}

// The SubjectPublicKeyInfo bytes of a JWK, or null when its fields are not a P-256 key.
std::optional<std::string> spkiOfJwk(const Json& jwk) {
  // Gives null both for a missing field and for one that is not a string; the pointer refers into
  // `jwk`.
  auto text = [&](const char* name) -> const std::string* {
    auto it = jwk.find(name);
    return it != jwk.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* kty = text("kty");
  const std::string* crv = text("crv");
  const std::string* x = text("x");
  const std::string* y = text("y");
  if (!kty || !crv || !x || !y || *kty != "EC" || *crv != "P-256") return std::nullopt;
  auto xBytes = base64UrlDecode(*x);
  auto yBytes = base64UrlDecode(*y);
  // The fixed header implies a fixed length, so each coordinate must be exactly 32 bytes, leading
  // zeros included: 26 header bytes, the 0x04 and 64 coordinate bytes make 91.
  if (!xBytes || !yBytes || xBytes->size() != kCoordinateBytes ||
      yBytes->size() != kCoordinateBytes) {
    return std::nullopt;
  }
  std::string spki(reinterpret_cast<const char*>(kP256SpkiHeader), sizeof kP256SpkiHeader);
  spki += '\x04';
  spki += *xBytes;
  spki += *yBytes;
  return spki;
}

// Decoding checks that the point lies on the curve.
PkeyPtr parseP256(const std::string& spki) {
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  // d2i_PUBKEY moves p past what it consumed; stopping short of the end means trailing bytes,
  // which are refused.
  if (!key || p != reinterpret_cast<const unsigned char*>(spki.data()) + spki.size()) return {};
  char group[64] = {};
  std::size_t length = 0;
  // String input can hold a key of another type or curve, such as RSA or P-384, so both are
  // checked here.
  if (!EVP_PKEY_is_a(key.get(), "EC") ||
      !EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &length) ||
      std::string_view(group, length) != "prime256v1") {
    return {};
  }
  return key;
}

// WebCrypto signs in the fixed-size r||s form; OpenSSL verifies DER.
std::optional<std::string> derOfRawSignature(const std::string& raw) {
  if (raw.size() != 2 * kCoordinateBytes) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(bytes, kCoordinateBytes, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + kCoordinateBytes, kCoordinateBytes, nullptr);
  // Once set0 succeeds, sig owns r and s, and ECDSA_SIG_free alone frees them; until then each is
  // freed separately. The free calls accept null.
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig, r, s)) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return std::nullopt;
  }
  // A null pointer makes OpenSSL allocate the buffer, which must be released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::optional<std::string> canonicalPublicKey(const Json& key) {
  std::optional<std::string> spki;
  if (key.is_object()) spki = spkiOfJwk(key);
  if (key.is_string()) spki = base::base64Decode(key.get_ref<const std::string&>());
  if (!spki) return std::nullopt;
  PkeyPtr parsed = parseP256(*spki);
  if (!parsed) return std::nullopt;
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(parsed.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string canonical(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return base::base64Encode(canonical);
}

bool verifySignature(const std::string& publicKey, std::string_view message,
                     std::string_view signature) {
  auto spki = base::base64Decode(publicKey);
  auto raw = base::base64Decode(signature);
  if (!spki || !raw) return false;
  PkeyPtr key = parseP256(*spki);
  auto der = derOfRawSignature(*raw);
  if (!key || !der) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only 1 means a match: 0 is a mismatch and negative values are errors, which a plain truth test
  // would accept.
  bool good =
      ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return good;
}

}  // namespace moravel::identity
