#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "signalling/member_state.h"

namespace moravel::cluster {

// What one instance announces to all the others on the shared state channel.
struct MemberNews {
  std::string instance;
  signalling::MemberState state;
};
struct MemberLeft {
  std::string instance;
  std::string connection;
};
// The instance has written all its members again (after it reached Redis): read them afresh.
struct InstanceSynced {
  std::string instance;
};
using StateNews = std::variant<MemberNews, MemberLeft, InstanceSynced>;

std::string encodeMemberNews(const std::string& instance, const signalling::MemberState& state);
std::string encodeMemberLeft(const std::string& instance, const std::string& connection);
std::string encodeInstanceSynced(const std::string& instance);
// nullopt for text that is none of the three.
std::optional<StateNews> decodeStateNews(std::string_view text);

// Events for connections of one instance, many to a message: for each, the connection id, the
// event name and the length of the payload on a line, then the payload (JSON text) itself.
void appendDelivery(std::string& batch, std::string_view connection, std::string_view event,
                    std::string_view payload);
using DeliveryVisitor =
    std::function<void(std::string_view connection, std::string_view event, std::string_view payload)>;
// Visits the deliveries in order; false when the batch is cut or malformed (the ones before
// the fault have been visited).
bool readDeliveries(std::string_view batch, const DeliveryVisitor& visit);

}  // namespace moravel::cluster
