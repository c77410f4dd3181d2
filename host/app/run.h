#pragma once
// The process: builds the application context on its own thread, then runs the shell.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/context_thread.h"

namespace moravel {

inline constexpr int kFatalExitStatus = 101;

using ContextBuilder =
    std::function<std::optional<AppContext>(const ChosenServers& servers, std::string& error)>;

// What `run` uses from outside; tests replace them to reach the failure paths.
struct RunSeams {
  ContextBuilder buildContext = buildAppContext;
  std::size_t contextStackSize = kContextStackSize;
};

// Returns when the window has been closed, or at once for --help and for a profile that is
// already open elsewhere. A command line or setting that cannot be used ends the process with
// status 2; every other failure with status 101.
int run(int argc, char** argv, const RunSeams& seams = {});

// Builds the context as `run` does (on the 8 MiB thread); fatal on failure.
AppContext buildContextOnThread(const RunSeams& seams, const ChosenServers& servers);

// The per-user configuration file ($XDG_CONFIG_HOME/com.moravel.app/moravel.conf on Linux).
std::string userConfigFile();

[[noreturn]] void fatal(const std::string& message);

}  // namespace moravel
