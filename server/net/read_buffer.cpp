/*
 * Gives each thread one 64 KiB buffer, whose contents last until its next read.
 */
#include "net/read_buffer.h"

#include <array>

namespace moravel::net {

namespace {
constexpr std::size_t kReadBufferSize = 64 * 1024;
}  // namespace

std::span<char> loopReadBuffer() {
  thread_local std::array<char, kReadBufferSize> buffer;
  return buffer;
}

}  // namespace moravel::net
