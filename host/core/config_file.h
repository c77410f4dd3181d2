#pragma once
// The per-user configuration file: "key=value" lines; blank lines and lines starting with '#'
// are skipped; spaces around keys and values are dropped.
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

struct ConfigLine {
  int number;  // 1-based, for messages
  std::string key;
  std::string value;
};

struct ConfigFile {
  std::vector<ConfigLine> lines;
  std::string error;  // a line that is not "key=value", with its number
};

ConfigFile parseConfigFile(std::string_view text);

}  // namespace moravel
