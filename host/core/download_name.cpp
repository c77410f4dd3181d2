#include "core/download_name.h"

namespace moravel {
namespace {

constexpr int kMaxCopies = 9999;

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

// Where the extension starts, or npos; a leading dot names a hidden file, not an extension.
std::size_t extensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view cutUtf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  while (!base.empty() && isSpace(base.front())) base.remove_prefix(1);
  while (!base.empty() && isSpace(base.back())) base.remove_suffix(1);

  std::string name;
  name.reserve(base.size());
  for (char c : base) {
    const auto byte = static_cast<unsigned char>(c);
    name.push_back(byte < 0x20 || byte == 0x7F ? '_' : c);
  }
  if (name.size() > kMaxNameBytes) {
    const std::size_t dot = extensionStart(name);
    // A long extension is not worth keeping whole; cut the name as one piece then.
    const std::string_view ext = dot != std::string::npos && name.size() - dot <= 16
                                     ? std::string_view(name).substr(dot)
                                     : std::string_view();
    const std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
    name = std::string(cutUtf8(stem, kMaxNameBytes - ext.size())) + std::string(ext);
  }
  if (name.empty() || name == "." || name == "..") return std::string(kFallbackDownloadName);
  return name;
}

std::optional<std::string> firstFreeName(const std::string& name,
                                         const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  const std::size_t dot = extensionStart(name);
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    std::string candidate = stem + " (" + std::to_string(copy) + ")" + ext;
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace moravel
