// A stream of Engine.IO messages through the Socket.IO decoder, with every completed event fed
// to the signalling logic: arbitrary JSON must neither crash it nor break its room index.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signalling/signalling.h"
#include "socketio/decoder.h"

using namespace moravel;

namespace {

class NullOutbox : public signalling::Outbox {
 public:
  void emit(const std::string&, const std::string&, signalling::Json) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NullOutbox out;
  unsigned counter = 0;
  signalling::Signalling logic(out, [&counter] { return static_cast<unsigned char>(counter++); });
  sio::Decoder decoder;
  // Framing: one byte picks the sender (low 2 bits) and text or bytes (bit 2), one byte the
  // length, then the message. A length of 255 takes the rest of the input, so one message can
  // be as large as an object past its member bound or a string past its length bound.
  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::uint8_t head = data[i];
    const std::size_t length = data[i + 1] == 0xFF ? size - i - 2 : data[i + 1];
    i += 2;
    const std::size_t n = length < size - i ? length : size - i;
    std::string message(reinterpret_cast<const char*>(data + i), n);
    i += n;
    const std::string sender = "conn" + std::to_string(head & 3);
    if (head & 0x80) {
      logic.onDisconnect(sender);
      continue;
    }
    // Events also take the text way, as the Socket.IO client offers them first.
    if (!(head & 4) && !message.empty() && message[0] == '2') {
      thread_local std::vector<base::JsonToken> tape;
      const std::string_view json = std::string_view(message).substr(1);
      std::string_view name;
      if (base::scanJson(json, tape).ok) {
        const base::JsonView args(json, tape, 0);
        if (args.at(0).plainString(name)) logic.onEventText(sender, name, args);
      }
    }
    const auto status =
        (head & 4) ? decoder.addBinary(std::move(message)) : decoder.addText(message);
    if (status == sio::Decoder::Status::Error) {
      decoder = sio::Decoder();
      continue;
    }
    if (status != sio::Decoder::Status::Ready) continue;
    sio::Message m = decoder.take();
    if (m.packet.type == sio::PacketType::Event && m.packet.data) {
      // A request that asks for an acknowledgement gets one well-formed answer at most.
      int answers = 0;
      signalling::Reply reply;
      if (m.packet.id) {
        reply = signalling::Reply([&answers](signalling::Json answer) {
          if (++answers > 1 || !answer.contains("ok") || !answer["ok"].is_boolean()) std::abort();
        });
      }
      logic.onEvent(sender, *m.packet.data, reply);
    }
    // Every member the index knows is in the room it names.
    for (int c = 0; c < 4; ++c) {
      const std::string conn = "conn" + std::to_string(c);
      if (auto room = logic.rooms().roomOf(conn)) {
        const auto& members = logic.rooms().members(*room);
        if (std::find(members.begin(), members.end(), conn) == members.end()) std::abort();
      }
    }
  }
  return 0;
}
