/*
 * Takes the process from its command line to a closed window. The servers are chosen from the
 * command line, the user's configuration file and the build's defaults, then the context is built
 * on a separate thread and moved into the shell. Input the user can correct exits through
 * usageError, other failures through fatal, each with its own status.
 */
#include "app/run.h"

#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/command_line.h"
#include "core/config.h"
#include "shell/shell.h"

namespace moravel {

void fatal(const std::string& message) {
  std::fprintf(stderr, "moravel: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

namespace {

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "moravel: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kUsageExitStatus);
}

// The file's text; nullopt when there is none. A file that exists but cannot be read is an
// error: the user meant it to choose the servers.
std::optional<std::string> readConfigFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload returns false where the other would throw, so a path that cannot be
  // examined counts as no file.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) usageError(path + ": cannot be read");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A failure in the middle of reading shows only here; without this check a cut-off text would be
  // taken as the whole configuration.
  if (in.bad()) usageError(path + ": cannot be read");
  return text;
}

ChosenServers chooseOrExit(const CommandLine& line) {
  const BuildSettings build = buildSettings();
  const std::string file = userConfigFile();
  const ServerChoice choice = chooseServers(
      {line.server, line.stun, file, readConfigFile(file), {build.serverUrl, build.stunUrl}});
  // Warnings are printed before the error check, so they also appear when the choice fails.
  for (const std::string& warning : choice.warnings) {
    std::fprintf(stderr, "moravel: %s\n", warning.c_str());
  }
  if (!choice.error.empty()) usageError(choice.error);
  return choice.chosen;
}

}  // namespace

std::string userConfigFile() {
  // The generic location does not depend on the Qt application's name, so the path is the same
  // before an application object exists.
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
         "/com.moravel.app/moravel.conf";
}

AppContext buildContextOnThread(const RunSeams& seams, const ChosenServers& servers) {
  std::optional<AppContext> context;
  std::string error;
  // The lambda writes `context` and `error` by reference without a lock; that holds because the
  // call returns only after the thread has ended.
  const auto threadError = runOnThreadWithStack(seams.contextStackSize, "moravel-context", [&] {
    // An exception leaving a thread's entry function would terminate the process, so it is turned
    // into text here and reported by the calling thread.
    try {
      context = seams.buildContext(servers, error);
    } catch (const std::exception& e) {
      error = e.what();
      context.reset();
    }
  });
  if (threadError) fatal("unable to create thread with 8MiB stack: " + *threadError);
  if (!context) fatal("the generated application context failed during creation: " + error);
  return std::move(*context);
}

int run(int argc, char** argv, const RunSeams& seams) {
  const CommandLine line = parseCommandLine(argc, argv);
  if (!line.error.empty()) usageError(line.error + " (see moravel --help)");
  // Help is answered before the servers are chosen, so a broken configuration file cannot keep it
  // from being shown.
  if (line.help) {
    const BuildSettings build = buildSettings();
    std::fputs(helpText(userConfigFile(), build.serverUrl, build.stunUrl).c_str(), stdout);
    return 0;
  }
  const ChosenServers servers = chooseOrExit(line);
  AppContext context = buildContextOnThread(seams, servers);
  const ShellResult result = runShell(argc, argv, std::move(context), ShellOptions{line.profile});
  if (!result.ok) fatal(result.error);
  return 0;
}

}  // namespace moravel
