/*
 * Builds small embedded tables for the tests and computes the digests they compare with.
 * FixtureTable owns the strings, while the table it hands out only refers to them, so the fixture
 * must outlive the table and the views are renewed after a change.
 */
#include "fixture_table.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace moravel::test {

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  // On the way in this is the room in the buffer, on return the length written.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli");
  }
  out.resize(size);
  return out;
}

std::string cspSha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // 32 digest bytes become 44 characters plus a terminating NUL, which the returned length leaves
  // out.
  std::string b64(64, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, size)));
  return "'sha256-" + b64 + "'";
}

FixtureTable::FixtureTable(const std::map<std::string, std::string>& files,
                           std::vector<std::string> digests)
    : digestTexts_(std::move(digests)) {
  for (const auto& [key, plain] : files) {  // std::map keeps keys sorted
    keys_.push_back(key);
    stored_.push_back(brotli(plain));
    plainSizes_.push_back(plain.size());
  }
  // Done once all strings are in place: a growing vector moves them and could leave earlier views
  // dangling.
  rebuildViews();
}

// The recorded plain size stays as it was, so a stream that unpacks to another length no longer
// fits its entry. An unknown key changes nothing.
void FixtureTable::setStored(const std::string& key, std::string stored) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) stored_[i] = std::move(stored);
  }
  rebuildViews();
}

void FixtureTable::rebuildViews() {
  files_.clear();
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    files_.push_back({keys_[i], stored_[i], plainSizes_[i], {}, false});
  }
  digests_.assign(digestTexts_.begin(), digestTexts_.end());
}

EmbeddedTable FixtureTable::table() const {
  return {files_, digests_};
}

}  // namespace moravel::test
