#pragma once
// Turning a page's suggested download name into a file name that is safe to create in the
// download folder: only the last path component counts, and an existing file is never reused.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moravel {

// Used when the suggested name leaves nothing usable ("", ".", "..", "a/").
inline constexpr std::string_view kFallbackDownloadName = "download";

// The bare name to save under: the part after the last '/' or '\', control characters
// replaced by '_', bidi and other invisible format characters removed, surrounding spaces dropped,
// at most kMaxNameBytes bytes (whole UTF-8 characters, extension kept). Never empty, ".", ".." or
// containing a separator.
std::string safeDownloadName(std::string_view suggested);

// Bytes left for a name so that " (NNNN)" still fits within common 255-byte limits.
inline constexpr std::size_t kMaxNameBytes = 200;

// "name.ext", then "name (1).ext", "name (2).ext", ... : the first that `taken` refuses.
// Nothing when the first 9999 are all taken.
std::optional<std::string> firstFreeName(const std::string& name,
                                         const std::function<bool(const std::string&)>& taken);

}  // namespace moravel
