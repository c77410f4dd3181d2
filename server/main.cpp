#include <malloc.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/service.h"

namespace {

// A relayed message is copied into buffers that are freed soon after, often on another loop's
// thread. By default glibc hands such memory back to the kernel (memory maps for blocks from
// 128 KiB, trimming once 128 KiB lie free) and takes it again at the next message, a page fault
// per page: with two loops and 32 KiB messages that doubled the CPU per message. Blocks up to
// 1 MiB (a message of the default largest size) stay on the heap instead, and up to 16 MiB of
// it may lie free for the next messages.
void keepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

}  // namespace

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
  keepFreedMemoryForReuse();
  return moravel::app::runService(*parsed.settings);
}
