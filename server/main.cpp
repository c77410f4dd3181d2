#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/service.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = moravel::app::parseCommandLine(args);
  if (parsed.help) {
    std::cout << moravel::app::usageText();
    return 0;
  }
  if (!parsed.settings) {
    std::cerr << "moravel-signal: " << parsed.error << "\nTry 'moravel-signal --help'.\n";
    return 2;
  }
  // A client that vanishes mid-write must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  return moravel::app::runService(*parsed.settings);
}
