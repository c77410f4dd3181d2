#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/json_scan.h"

namespace moravel::signalling {

// A negotiation event, relayed with one field of its argument.
struct RelayEvent {
  std::string_view name;
  std::string_view field;
  std::string_view out;  // the event the target receives
};

// The relay event called name, or null for any other event.
const RelayEvent* relayEventNamed(std::string_view name);

// What a relay event asks for, read from its argument alone (no room state): where it goes
// and the field's text as it came.
struct RelayRequest {
  const RelayEvent* event = nullptr;
  std::string_view target;  // valid until the next call on this thread
  std::string_view value;
};

// The request in arg, or nullopt when arg has not the shape of one from sender.
std::optional<RelayRequest> readRelay(std::string_view sender, const RelayEvent& event,
                                      const base::JsonView& arg);

// The argument the target receives, {"from":SENDER,FIELD:VALUE}, in parts. Connection ids and
// field names are plain characters that need no escaping.
inline std::array<std::string_view, 7> relayPayload(std::string_view sender,
                                                    const RelayRequest& request) {
  return {"{\"from\":\"", sender, "\",\"", request.event->field, "\":", request.value, "}"};
}

}  // namespace moravel::signalling
