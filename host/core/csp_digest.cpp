/*
 * Hashes bytes with OpenSSL and writes the digest as a quoted source for a content policy.
 */
#include "core/csp_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace moravel {

std::string cspSha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 is not available");
  }
  // A 32-byte digest encodes to 4 * ((32 + 2) / 3) = 44 characters; the extra one holds the NUL
  // that EVP_EncodeBlock appends, and the resize drops it.
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                      static_cast<int>(size));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

}  // namespace moravel
