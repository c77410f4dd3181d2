// Arbitrary client bytes, split at arbitrary points, through the WebSocket frame reader: no
// crash, no message above the limit, and text messages always valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "net/ws_reader.h"

using namespace moravel;

namespace {

struct Checker : net::ws::FrameEvents {
  bool onMessage(std::string_view data, bool binary) override {
    if (data.size() > kLimit) std::abort();
    if (!binary && !base::isValidUtf8(data)) std::abort();
    return true;
  }
  void onPing(std::string_view payload) override {
    if (payload.size() > 125) std::abort();
  }
  static constexpr std::size_t kLimit = 4096;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte sets the chunk size the rest arrives in.
  const std::size_t step = data[0] + 1;
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  net::ws::FrameReader reader(Checker::kLimit);
  Checker checker;
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    const std::size_t n = std::min(step, bytes.size() - i);
    if (reader.feed(bytes.data() + i, n, checker) != net::ws::FrameReader::Result::More) break;
  }
  return 0;
}
