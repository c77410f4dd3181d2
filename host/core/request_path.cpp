/*
 * Turns a request path into an embedded file by decoding it and trying a fixed series of keys.
 * percentDecode first yields raw bytes and then passes them through utf8Lossy, so escapes that
 * together form one character are joined before they are checked. A path that names no file falls
 * back to "/index.html".
 */
#include "core/request_path.h"

#include <array>

namespace moravel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `at`, or the length of its maximal invalid subpart
// (at least 1) negated.
int utf8SequenceAt(std::string_view s, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) return 1;
  int length;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // Lead bytes C0 and C1 could only start overlong forms, so they count as invalid.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // The text ends inside the sequence: the i bytes seen so far form one invalid part.
    if (at + i >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[at + i]);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    // The offending byte is not counted, so it is read afresh: E2 82 41 gives -2, one replacement,
    // and then "A".
    if (b < min || b > max) return -i;
  }
  return length;
}

}  // namespace

std::string utf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const int n = utf8SequenceAt(bytes, at);
    if (n > 0) {
      out.append(bytes.substr(at, static_cast<std::size_t>(n)));
      at += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      at += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" passes with 2 < 3, while "%4" is kept literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return utf8Lossy(bytes);
}

const EmbeddedFile* resolveRequestPath(const EmbeddedTable& table, std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = percentDecode(path);
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }
  // "/docs/" has become "docs" here, giving "/docs", "/docs.html", "/docs/index.html" and
  // "/index.html".
  const std::array<std::string, 4> attempts = {"/" + name, "/" + name + ".html",
                                               "/" + name + "/index.html", "/index.html"};
  for (const std::string& key : attempts) {
    if (const EmbeddedFile* file = table.find(key)) return file;
  }
  return nullptr;
}

}  // namespace moravel
