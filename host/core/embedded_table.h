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
};

struct EmbeddedTable {
  std::span<const EmbeddedFile> files;              // sorted by key
  std::span<const std::string_view> scriptDigests;  // "'sha256-...'" per served script

  const EmbeddedFile* find(std::string_view key) const;
};

// The table generated at build time from the client's web files.
EmbeddedTable embeddedWebFiles();

}  // namespace moravel
