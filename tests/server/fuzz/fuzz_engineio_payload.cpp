// Polling bodies and single packets: whatever decodes must encode and decode to the same packets.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engineio/packet.h"

using namespace moravel::eio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto packet = decodePacket(input)) {
    auto again = decodePacket(encodePacket(*packet));
    if (!again || !(*again == *packet)) std::abort();
    if (encodedSize(*packet) != encodePacket(*packet).size()) std::abort();
  }
  if (auto packets = decodePayload(input)) {
    auto again = decodePayload(encodePayload(*packets));
    if (!again || *again != *packets) std::abort();
  }
  return 0;
}
