/*
 * Settles the two server addresses by checking the flags, then the file, and merging them with the
 * defaults. The shared ServerChoice carries warnings and the error through the helpers, and a
 * non-empty error ends the work at once. Each address is settled separately, so the server can
 * come from a flag and the STUN address from the file.
 */
#include "core/server_choice.h"

#include "core/address_check.h"
#include "core/config_file.h"

namespace moravel {
namespace {

// An empty optional means the file does not set that key, which lets the default through.
struct FileValues {
  std::optional<std::string> server;
  std::optional<std::string> stun;
};

// The file's values, each already checked; the last line of a key wins.
FileValues readFileValues(const ServerChoiceInputs& in, ServerChoice& choice) {
  FileValues values;
  if (!in.fileText) return values;
  const ConfigFile file = parseConfigFile(*in.fileText);
  if (!file.error.empty()) {
    choice.error = in.fileName + ": " + file.error;
    return values;
  }
  for (const ConfigLine& line : file.lines) {
    const std::string where = in.fileName + " line " + std::to_string(line.number) + ": ";
    if (line.key == "server" || line.key == "stun") {
      const bool server = line.key == "server";
      const CheckedAddress checked =
          server ? checkServerAddress(line.value) : checkStunAddress(line.value);
      if (!checked.error.empty()) {
        choice.error = where + line.key + " " + checked.error;
        // Stopping here keeps this error from being replaced by that of a later line.
        return values;
      }
      (server ? values.server : values.stun) = checked.value;
    } else {
      // Kept going: a newer version's file still starts an older program.
      choice.warnings.push_back(where + "unknown key '" + line.key + "' ignored");
    }
  }
  return values;
}

// An empty result stands for an absent flag as well as a bad one; the caller must look at
// choice.error to tell them apart.
std::optional<std::string> checkedFlag(const std::optional<std::string>& flag, bool server,
                                       ServerChoice& choice) {
  if (!flag) return std::nullopt;
  const CheckedAddress checked = server ? checkServerAddress(*flag) : checkStunAddress(*flag);
  if (!checked.error.empty()) {
    choice.error = std::string(server ? "--server " : "--stun ") + checked.error;
    return std::nullopt;
  }
  return checked.value;
}

}  // namespace

ServerChoice chooseServers(const ServerChoiceInputs& in) {
  ServerChoice choice;
  const auto flagServer = checkedFlag(in.flagServer, true, choice);
  if (!choice.error.empty()) return choice;
  const auto flagStun = checkedFlag(in.flagStun, false, choice);
  if (!choice.error.empty()) return choice;
  // The file is read even when both flags are given, so a bad value in it still ends in an error.
  const FileValues file = readFileValues(in, choice);
  if (!choice.error.empty()) return choice;
  choice.chosen.server = flagServer.value_or(file.server.value_or(in.defaults.server));
  choice.chosen.stun = flagStun.value_or(file.stun.value_or(in.defaults.stun));
  return choice;
}

}  // namespace moravel
