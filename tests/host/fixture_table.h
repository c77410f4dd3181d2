#pragma once
// A small embedded table built in the test from plain texts, with real Brotli streams.
#include <map>
#include <string>
#include <vector>

#include "core/embedded_table.h"

namespace moravel::test {

class FixtureTable {
 public:
  // `files`: key -> plain bytes. `digests`: the script digests to carry.
  explicit FixtureTable(const std::map<std::string, std::string>& files,
                        std::vector<std::string> digests = {});
  // Replaces the stored stream of `key` (to damage it).
  void setStored(const std::string& key, std::string stored);
  EmbeddedTable table() const;

 private:
  std::vector<std::string> keys_, stored_;
  std::vector<std::size_t> plainSizes_;
  std::vector<std::string> digestTexts_;
  std::vector<EmbeddedFile> files_;
  std::vector<std::string_view> digests_;
  void rebuildViews();
};

std::string brotli(const std::string& plain);
// "'sha256-" + Base64(SHA-256) + "'"
std::string cspSha256(const std::string& bytes);

}  // namespace moravel::test
