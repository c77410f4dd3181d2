// Socket.IO packet text: decoding never fails badly, and one encode settles the text form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "socketio/packet.h"

using namespace moravel::sio;

// The input itself need not equal its own encoding; what must hold is that the encoder's output,
// when it decodes, encodes to the same bytes again with type, namespace and id kept.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto packet = decodePacket(input);
  if (!packet) return 0;
  const std::string first = encodePacket(*packet);
  if (auto again = decodePacket(first)) {
    if (encodePacket(*again) != first) std::abort();
    if (again->type != packet->type || again->nsp != packet->nsp || again->id != packet->id) {
      std::abort();
    }
  }
  // The results are dropped: both calls only have to return for whatever data the decoder let
  // through.
  if (packet->data) {
    (void)placeholdersValid(*packet->data, packet->attachments);
    (void)countPlaceholders(*packet->data);
  }
  return 0;
}
