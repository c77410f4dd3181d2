/*
 * Splits a request target at the first question mark and turns what follows into decoded name and
 * value pairs. The path is kept as it came, without decoding.
 */
#include "engineio/query.h"

namespace moravel::eio {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. An escape that is cut short or not hexadecimal
      // falls to the branch below and stays as written.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Target parseTarget(std::string_view target) {
  Target result;
  const auto q = target.find('?');
  result.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return result;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    // Decoding comes after the split, so an escaped "%26" or "%3D" inside a value does not act as
    // a delimiter.
    std::string name = percentDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
    // emplace leaves an existing name alone, so in "sid=a&sid=b" the value a wins.
    if (!name.empty()) result.query.emplace(std::move(name), std::move(value));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return result;
}

}  // namespace moravel::eio
