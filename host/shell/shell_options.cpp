/*
 * Picks the profile name out of the command line and passes over every argument it does not know.
 * Both spellings, --profile NAME and --profile=NAME, go through the same name check, and a
 * repeated flag overwrites the earlier name. The first bad one ends the parse with options.error
 * set, while options.profile may still hold an earlier good name, so look at the error first.
 */
#include <string_view>

#include "shell/shell.h"

namespace moravel {
namespace {

// The name becomes a folder name: letters, digits, '-' and '_' only.
bool isProfileName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ShellOptions parseShellOptions(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--profile" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.starts_with("--profile=")) {
      // The prefix is 10 characters long: "--profile=work" gives "work", and a bare "--profile="
      // gives an empty value, which the name check refuses.
      value = arg.substr(10);
    } else if (arg == "--profile") {
      options.error = "--profile needs a name";
      return options;
    } else {
      continue;  // Qt's own options
    }
    if (!isProfileName(value)) {
      options.error = "invalid profile name '" + std::string(value) +
                      "' (use letters, digits, '-' and '_', at most 64)";
      return options;
    }
    options.profile = std::string(value);
  }
  return options;
}

}  // namespace moravel
