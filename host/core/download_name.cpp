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

// Format characters that draw nothing or reorder the text around them: a name holding them can
// show another extension than the one it has ("invoice_2024<RLO>fdp.exe").
bool isInvisibleFormat(char32_t cp) {
  return cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// The code point of the well-formed 2- or 3-byte UTF-8 sequence at `text`, and its length;
// length 0 for anything else (the byte is then kept as it is).
std::pair<char32_t, std::size_t> decodeShortUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (byte(i) & 0xC0) == 0x80;
  };
  if ((byte(0) & 0xE0) == 0xC0 && continuation(1)) {
    return {static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  }
  if ((byte(0) & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
    return {static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
                                  (byte(2) & 0x3F)),
            3};
  }
  return {0, 0};
}

// Control characters become '_'; invisible format characters are dropped.
std::string visibleCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte < 0x20 || byte == 0x7F ? '_' : text[i]);
      ++i;
      continue;
    }
    const auto [cp, length] = decodeShortUtf8(text.substr(i));
    if (length == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      out.push_back('_');
    } else if (!isInvisibleFormat(cp)) {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string safeDownloadName(std::string_view suggested) {
  const std::size_t slash = suggested.find_last_of("/\\");
  const std::string visible =
      visibleCharacters(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  std::string_view base = visible;
  while (!base.empty() && isSpace(base.front())) base.remove_prefix(1);
  while (!base.empty() && isSpace(base.back())) base.remove_suffix(1);
  std::string name(base);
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
