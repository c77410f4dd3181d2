/*
 * Turns the argument array into a CommandLine value and builds the usage text. The parser walks
 * the arguments once, offering them to a shared flag reader that may consume the following
 * argument too, and stops at the first error. Unknown arguments are passed over without an error.
 * Server and STUN values are only tested for being empty here, so their form still has to be
 * checked before use.
 */
#include "core/command_line.h"

#include <string_view>

namespace moravel {
namespace {

// The name becomes a folder name: letters, digits, '-' and '_' only.
bool isProfileName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    // The accepted set has no '.' or '/', so a name such as ".." cannot point to another folder.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Takes "--flag VALUE" or "--flag=VALUE" at argv[i]; nullopt when argv[i] is another argument.
// A flag without its value yields an empty value.
std::optional<std::string_view> flagValue(std::string_view flag, int argc, char** argv, int& i) {
  const std::string_view arg = argv[i];
  if (arg == flag) {
    // Advancing the caller's index consumes the value, so the loop in parseCommandLine does not
    // read it again as an argument of its own.
    if (i + 1 < argc) return std::string_view(argv[++i]);
    return std::string_view();
  }
  // The '=' test keeps a longer argument that merely begins with the flag from matching:
  // "--serverless" has 'l' at index 8, while "--server=x" has '=' there and yields "x".
  if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=') {
    return arg.substr(flag.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine line;
  // Starts at 1 because argv[0] is the program name. An error ends the loop, so the message of the
  // first bad argument is the one kept.
  for (int i = 1; i < argc && line.error.empty(); ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so `help` and `error` can both be set in the result.
      line.help = true;
    } else if (auto profile = flagValue("--profile", argc, argv, i)) {
      if (isProfileName(*profile)) {
        line.profile = std::string(*profile);
      } else {
        // isProfileName also refuses the empty name, which means a missing value and gets its own
        // message.
        line.error = profile->empty() ? "--profile needs a name"
                                      : "invalid profile name '" + std::string(*profile) +
                                            "' (use letters, digits, '-' and '_', at most 64)";
      }
    } else if (auto server = flagValue("--server", argc, argv, i)) {
      if (server->empty()) line.error = "--server needs an address (https://host[:port])";
      line.server = std::string(*server);
    } else if (auto stun = flagValue("--stun", argc, argv, i)) {
      if (stun->empty()) line.error = "--stun needs an address (stun:host[:port])";
      line.stun = std::string(*stun);
    }
    // Anything else belongs to Qt.
  }
  return line;
}

std::string helpText(const std::string& configFile, const std::string& defaultServer,
                     const std::string& defaultStun) {
  return "Usage: moravel [--profile NAME] [--server URL] [--stun URL]\n"
         "\n"
         "Moravel, a private group chat and file sharing client.\n"
         "\n"
         "  --profile NAME  keep identity, contacts and web data apart under NAME\n"
         "                  (letters, digits, '-' and '_'; default: default).\n"
         "                  A profile that is already open is brought to the front.\n"
         "  --server URL    the signalling server, https://host[:port]\n"
         "                  (http:// only for a server on this computer; default: " +
         defaultServer +
         ")\n"
         "  --stun URL      the STUN server, stun:host[:port] (default: " +
         defaultStun +
         ")\n"
         "  --help          show this text and exit\n"
         "\n"
         "The configuration file " +
         configFile +
         "\n"
         "may set the servers with lines 'server=URL' and 'stun=URL'.\n"
         "A flag wins over the file, the file over the defaults this program was built with.\n";
}

}  // namespace moravel
