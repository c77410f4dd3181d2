#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"

namespace moravel::app {

struct CliResult {
  std::optional<base::Settings> settings;  // set when the flags are good and --help was not asked
  bool help = false;
  std::string error;  // set when a flag is bad
};

CliResult parseCommandLine(const std::vector<std::string>& args);
std::string usageText();

}  // namespace moravel::app
