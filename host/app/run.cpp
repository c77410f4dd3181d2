#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "shell/shell.h"

namespace moravel {

void fatal(const std::string& message) {
  std::fprintf(stderr, "moravel: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

AppContext buildContextOnThread(const RunSeams& seams) {
  std::optional<AppContext> context;
  std::string error;
  const auto threadError = runOnThreadWithStack(seams.contextStackSize, "moravel-context", [&] {
    try {
      context = seams.buildContext(error);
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
  auto options = parseShellOptions(argc, argv);
  if (!options.error.empty()) fatal(options.error);
  AppContext context = buildContextOnThread(seams);
  const ShellResult result = runShell(argc, argv, std::move(context), options);
  if (!result.ok) fatal(result.error);
  return 0;
}

}  // namespace moravel
