#include "net/write_buffers.h"

#include <cstddef>
#include <vector>

namespace moravel::net {

namespace {
// A buffer that grew past this for a rare large message is freed rather than kept.
constexpr std::size_t kKeptCapacity = 16 * 1024;
// Enough for the connections one loop writes to at once; more would pin memory after a burst.
constexpr std::size_t kKeptBuffers = 64;

std::vector<std::string>& spares() {
  thread_local std::vector<std::string> buffers;
  return buffers;
}
}  // namespace

std::string takeWriteBuffer() {
  auto& buffers = spares();
  if (buffers.empty()) return {};
  std::string buffer = std::move(buffers.back());
  buffers.pop_back();
  return buffer;
}

void giveBackWriteBuffer(std::string& buffer) {
  auto& buffers = spares();
  const bool hasStorage = buffer.capacity() > std::string().capacity();
  if (hasStorage && buffer.capacity() <= kKeptCapacity && buffers.size() < kKeptBuffers) {
    buffer.clear();
    buffers.push_back(std::move(buffer));
  }
  std::string().swap(buffer);
}

}  // namespace moravel::net
