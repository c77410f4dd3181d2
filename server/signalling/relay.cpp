#include "signalling/relay.h"

#include <string>

namespace moravel::signalling {
namespace {

// Connection ids are never longer; a longer target is no connection.
constexpr std::size_t kMaxTargetBytes = 64;

constexpr RelayEvent kRelayEvents[] = {
    {"offer", "offer", "offer-received"},
    {"answer", "answer", "answer-received"},
    {"ice-candidate", "candidate", "ice-candidate-received"},
};

}  // namespace

const RelayEvent* relayEventNamed(std::string_view name) {
  for (const auto& event : kRelayEvents) {
    if (event.name == name) return &event;
  }
  return nullptr;
}

std::optional<RelayRequest> readRelay(std::string_view sender, const RelayEvent& event,
                                      const base::JsonView& arg) {
  // Reused, so a warm thread decodes targets without allocating.
  thread_local std::string target;
  if (!arg.find("target").decodedString(target) || target == sender ||
      target.size() > kMaxTargetBytes) {
    return std::nullopt;
  }
  const base::JsonView value = arg.find(event.field);
  if (!value.is(base::JsonToken::Kind::Object)) return std::nullopt;
  return RelayRequest{&event, target, value.raw()};
}

}  // namespace moravel::signalling
