#include "core/writable_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace moravel {
namespace {

// A few pages, as the engine's first files take: a disk with less left fails at the engine's
// first write into a mapped file. Small enough to be instant.
constexpr std::size_t kProbeBytes = 64 * 1024;

std::string errnoText(int error) {
  return std::strerror(error);
}

// Writes the probe through to the disk: a full disk may only refuse at the flush.
std::optional<std::string> writeProbe(const std::filesystem::path& probe) {
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errnoText(errno);
  const std::vector<char> bytes(kProbeBytes, '\0');
  std::optional<std::string> error;
  std::size_t written = 0;
  while (!error && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno != EINTR) error = errnoText(errno);
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = errnoText(errno);
  if (::close(fd) != 0 && !error) error = errnoText(errno);
  ::unlink(probe.c_str());
  return error;
}

}  // namespace

std::optional<std::string> folderWriteError(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_directory(folder, ec)) return errnoText(ENOTDIR);
  const auto probe =
      std::filesystem::path(folder) / (".moravel-write-check-" + std::to_string(::getpid()));
  return writeProbe(probe);
}

}  // namespace moravel
