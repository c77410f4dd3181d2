#pragma once
// The web files compiled into the executable: Brotli streams keyed by "/path", sorted by key.
#include <cstddef>
#include <span>
#include <string_view>

namespace moravel {

struct EmbeddedFile {
  std::string_view key;     // "/index.html"
  std::string_view stored;  // one Brotli stream
  std::size_t plainSize;
  std::span<const std::string_view> inlineScriptDigests;  // an HTML page's own inline scripts
  bool fillsSettings;  // a script holding setting tokens: filled in and digested at start
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;  // sorted by key
  // "'sha256-...'" per script served as built (not those that fill settings), in key order
  std::span<const std::string_view> scriptDigests;

  const EmbeddedFile* find(std::string_view key) const;
};

// The table generated at build time from the client's web files.
EmbeddedTable embeddedWebFiles();

}  // namespace moravel
