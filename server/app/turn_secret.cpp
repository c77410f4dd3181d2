#include "app/turn_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace moravel::app {
namespace {

// A secret file is a few bytes; anything much longer is no secret file.
constexpr std::size_t kMaxSecretFileBytes = 64 * 1024;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The file's first line without the blanks around it. Only a regular file counts: a directory
// or a device reads as an error or as nothing, and a FIFO would block the start for good.
std::optional<std::string> readSecretFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string text;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::array<char, 4096> chunk{};
  while (ok && text.size() < kMaxSecretFileBytes && text.find('\n') == std::string::npos) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  text.resize(std::min(text.find('\n'), text.size()));
  const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
  if (first >= last) return std::nullopt;
  return std::string(first, last);
}

}  // namespace

std::optional<signalling::TurnConfig> loadTurnConfig(const base::Settings& settings,
                                                     std::string& error) {
  auto secret = readSecretFile(settings.turnSecretFile);
  if (!secret) {
    error = "cannot read a TURN secret from " + settings.turnSecretFile +
            " (a readable regular file whose first line holds it)";
    return std::nullopt;
  }
  return signalling::TurnConfig{settings.turnUrls, std::move(*secret), settings.turnTtl};
}

}  // namespace moravel::app
