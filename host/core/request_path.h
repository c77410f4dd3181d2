#pragma once
// Maps a request path of the web view to a key of the embedded table.
#include <optional>
#include <string>
#include <string_view>

#include "core/embedded_table.h"

namespace moravel {

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is. The decoded
// bytes are read as UTF-8, each invalid sequence becoming U+FFFD.
std::string percentDecode(std::string_view text);

// Replaces invalid UTF-8 with U+FFFD (one per maximal invalid subpart).
std::string utf8Lossy(std::string_view bytes);

// Trailing "/" dropped, percent-decoded, "" -> "index.html", then the keys "/p", "/p.html",
// "/p/index.html" and "/index.html" tried in order. Returns the winning entry or nullptr.
const EmbeddedFile* resolveRequestPath(const EmbeddedTable& table, std::string_view path);

}  // namespace moravel
