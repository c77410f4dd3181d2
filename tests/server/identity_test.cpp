/*
 * Checks how client keys are read, how signed registrations are judged and how identifiers stay
 * tied to their first key. Signer plays the client: it makes a fresh P-256 key, hands it out as
 * base64 SPKI or as a JWK, and signs in the raw 64-byte form. The key tests compare the two forms
 * through canonicalPublicKey, whose result is also what verifySignature takes and what a valid
 * registration proof returns. The binding tests run one sequence of records against the SQLite
 * store, closed and reopened in between, and against the in-memory one.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>

#include "base/base64.h"
#include "identity/key_bindings.h"
#include "identity/public_key.h"
#include "identity/registration_proof.h"
#include "identity/sqlite_key_bindings.h"

namespace moravel::identity {
namespace {

// A P-256 key pair made by OpenSSL, signing the way WebCrypto does (r||s, 64 bytes).
struct Signer {
  Signer() : key(EVP_EC_gen("P-256")) {}
  ~Signer() { EVP_PKEY_free(key); }

  std::string spki() const {
    unsigned char* der = nullptr;
    // With der null, i2d_PUBKEY allocates the buffer itself and stores its address there, hence
    // the OPENSSL_free once the bytes are copied.
    const int length = i2d_PUBKEY(key, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return base::base64Encode(out);
  }
  Json jwk() const {
    auto spkiBytes = *base::base64Decode(spki());
    // The point's 64 coordinate bytes end the SubjectPublicKeyInfo.
    auto url = [](std::string text) {
      // Turns base64 into the base64url a JWK uses. A 32-byte coordinate gives 44 characters
      // ending in one '='; without it 43 remain.
      for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
      while (!text.empty() && text.back() == '=') text.pop_back();
      return text;
    };
    const std::string point = spkiBytes.substr(spkiBytes.size() - 64);
    return Json{{"kty", "EC"},
                {"crv", "P-256"},
                {"x", url(base::base64Encode(point.substr(0, 32)))},
                {"y", url(base::base64Encode(point.substr(32)))}};
  }
  std::string sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t length = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    // The call without a buffer only asks for the largest possible size. The second call writes
    // the signature and sets length to its real size, which may be smaller as DER integers vary in
    // length.
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    std::string der(length, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // Reads length bytes, not der.size(), because the buffer may be longer than the signature.
    // d2i_ECDSA_SIG moves p forward, so it gets a pointer of its own.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    unsigned char raw[64];
    // Pads on the left with zeros to 32 bytes. Without padding, an r or s that happens to be small
    // would shift the bytes and break the fixed r||s layout.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw + 32, 32);
    ECDSA_SIG_free(sig);
    return base::base64Encode(std::string(reinterpret_cast<char*>(raw), 64));
  }

  // Owned: made in the constructor and freed in the destructor.
  EVP_PKEY* key;
};

TEST(PublicKey, JwkAndSpkiOfOneKeyAreOneCanonicalKey) {
  Signer signer;
  auto fromSpki = canonicalPublicKey(signer.spki());
  auto fromJwk = canonicalPublicKey(signer.jwk());
  ASSERT_TRUE(fromSpki);
  EXPECT_EQ(fromSpki, fromJwk);
  EXPECT_NE(canonicalPublicKey(Signer().spki()), fromSpki);
}

TEST(PublicKey, AnythingButAP256PointIsRefused) {
  Signer signer;
  Json offCurve = signer.jwk();
  // Both coordinates keep their proper length, so only testing the point against the curve can
  // refuse this key.
  offCurve["y"] = offCurve["x"];
  Json otherCurve = signer.jwk();
  otherCurve["crv"] = "P-384";
  Json shortX = signer.jwk();
  // Decodes to three bytes where a P-256 coordinate has 32.
  shortX["x"] = "AAAA";
  EVP_PKEY* rsa = EVP_RSA_gen(1024);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(rsa, &der);
  // A well-formed SubjectPublicKeyInfo, but for an RSA key, so the key type has to be looked at
  // and not just the encoding.
  const std::string rsaSpki = base::base64Encode(
      std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_free(der);
  EVP_PKEY_free(rsa);
  for (const Json& bad : {offCurve, otherCurve, shortX, Json("not base64!"), Json(""),
                          Json(rsaSpki), Json(42), Json(signer.spki() + "AAAA")}) {
    EXPECT_FALSE(canonicalPublicKey(bad)) << bad.dump();
  }
}

TEST(PublicKey, SignatureChecksMessageKeyAndForm) {
  Signer signer;
  const std::string key = *canonicalPublicKey(signer.spki());
  const std::string signature = signer.sign("hello");
  EXPECT_TRUE(verifySignature(key, "hello", signature));
  EXPECT_FALSE(verifySignature(key, "hellO", signature));
  EXPECT_FALSE(verifySignature(*canonicalPublicKey(Signer().spki()), "hello", signature));
  // Four base64 characters are three bytes, so 61 of the 64 remain: still valid base64, but too
  // short for r||s.
  EXPECT_FALSE(verifySignature(key, "hello", signature.substr(4)));
  EXPECT_FALSE(verifySignature(key, "hello", "%%%"));
}

TEST(RegistrationProof, BindsIdentifierConnectionAndTime) {
  Signer signer;
  const std::int64_t now = 1'800'000'000'000;
  // Makes a registration whose signature covers the identifier, the connection and the time. The
  // connection is not a field of the argument, so the checker has to supply its own, and a proof
  // signed for conn-2 fails on conn-1.
  auto signedArg = [&](std::int64_t at, const std::string& connection) {
    return Json{{"userId", "AB12C"},
                {"publicKey", signer.jwk()},
                {"timestamp", at},
                {"signature", signer.sign(registrationMessage("AB12C", connection, at))}};
  };
  using State = RegistrationProof::State;
  // The far end of the window is included: now + window is valid, while one more, or now - window
  // - 1, is not.
  const std::int64_t window = kRegistrationFreshness.count();
  struct Case {
    const char* what;
    Json arg;
    // Absent is for an argument with neither key nor signature; a key that comes without its
    // signature is Invalid, not merely unsigned.
    State expected;
  } cases[] = {
      {"fresh", signedArg(now - 1000, "conn-1"), State::Valid},
      {"edge of window", signedArg(now + window, "conn-1"), State::Valid},
      {"stale", signedArg(now - window - 1, "conn-1"), State::Invalid},
      {"from the future", signedArg(now + window + 1, "conn-1"), State::Invalid},
      {"other connection", signedArg(now, "conn-2"), State::Invalid},
      {"unsigned", Json{{"userId", "AB12C"}}, State::Absent},
      {"key without signature", Json{{"userId", "AB12C"}, {"publicKey", signer.spki()}},
       State::Invalid},
  };
  for (const auto& c : cases) {
    auto proof = checkRegistration(c.arg, "AB12C", "conn-1", now);
    EXPECT_EQ(proof.state, c.expected) << c.what;
    if (c.expected == State::Valid) {
      // The argument carried a JWK, yet the proof returns the same canonical key that the SPKI
      // form gives.
      EXPECT_EQ(proof.publicKey, *canonicalPublicKey(signer.spki()));
    }
  }
  // Signed for another identifier.
  EXPECT_EQ(checkRegistration(signedArg(now, "conn-1"), "ZZ999", "conn-1", now).state,
            State::Invalid);
}

TEST(KeyBindings, FirstKeyStaysAndSurvivesReopening) {
  // The process id keeps parallel runs apart; clearing the folder first removes what an earlier
  // run with the same id left behind.
  const auto dir =
      std::filesystem::temp_directory_path() / ("moravel-bindings-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string error;
  {
    // The store lives only in this block, so it is closed before the second open and the key found
    // then must come from disk.
    auto store = SqliteKeyBindings::open((dir / "state").string(), error);
    ASSERT_TRUE(store) << error;
    EXPECT_FALSE(store->find("AB12C"));
    EXPECT_TRUE(store->record("AB12C", "key-1"));
    // True although key-1 stays bound: the result does not tell which key won, only find does.
    EXPECT_TRUE(store->record("AB12C", "key-2"));
    EXPECT_EQ(store->find("AB12C"), "key-1");
  }
  auto reopened = SqliteKeyBindings::open((dir / "state").string(), error);
  ASSERT_TRUE(reopened) << error;
  EXPECT_EQ(reopened->find("AB12C"), "key-1");
  EXPECT_FALSE(reopened->find("ZZ999"));

  MemoryKeyBindings memory;
  memory.record("AB12C", "key-1");
  memory.record("AB12C", "key-2");
  EXPECT_EQ(memory.find("AB12C"), "key-1");
  std::filesystem::remove_all(dir);
}

TEST(KeyBindings, UnwritableStateFolderIsReported) {
  std::string error;
  // No folder can be made under /proc, so the open fails, and the message has to name the database
  // file.
  EXPECT_FALSE(SqliteKeyBindings::open("/proc/moravel-no-such-folder", error));
  EXPECT_NE(error.find("identities.sqlite3"), std::string::npos) << error;
}

}  // namespace
}  // namespace moravel::identity
