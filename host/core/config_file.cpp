/*
 * Splits the configuration text into numbered key and value pairs and stops at the first malformed
 * line, without judging which keys have a meaning.
 */
#include "core/config_file.h"

namespace moravel {
namespace {

// Dropping '\r' as well lets files with CRLF line ends parse the same way.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

ConfigFile parseConfigFile(std::string_view text) {
  ConfigFile file;
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(at, end - at));
    // For a last line without a newline this is text.size() + 1, which ends the loop.
    at = end + 1;
    // Counted before blank lines and comments are skipped, so messages give the line's real
    // position in the file.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    const std::string_view key = eq == std::string_view::npos ? line : trim(line.substr(0, eq));
    if (eq == std::string_view::npos || key.empty()) {
      file.error = "line " + std::to_string(number) + " is not key=value";
      return file;
    }
    // Only the first '=' splits, so "server=a=b" has the value "a=b". An empty value is accepted.
    file.lines.push_back({number, std::string(key), std::string(trim(line.substr(eq + 1)))});
  }
  return file;
}

}  // namespace moravel
