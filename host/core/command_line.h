#pragma once
// The program's own command-line flags. Anything else is left to Qt (e.g. -platform).
#include <optional>
#include <string>

namespace moravel {

// Exit status for a command line or setting that cannot be used (as the usual tools do).
inline constexpr int kUsageExitStatus = 2;

struct CommandLine {
  std::string profile = "default";    // separate web data per profile (--profile NAME)
  std::optional<std::string> server;  // --server URL, checked later
  std::optional<std::string> stun;    // --stun stun:host:port, checked later
  bool help = false;
  std::string error;  // set when the command line is unusable
};

CommandLine parseCommandLine(int argc, char** argv);

// What --help prints: every flag, the configuration file and its keys, the build's defaults.
std::string helpText(const std::string& configFile, const std::string& defaultServer,
                     const std::string& defaultStun);

}  // namespace moravel
