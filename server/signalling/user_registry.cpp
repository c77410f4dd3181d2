/*
 * Keeps two maps, identifier to connection and connection to identifier, so lookups work from
 * either side. They need not mirror each other: when a second connection registers an identifier,
 * the first still maps to it, but the route leads to the second. dropRoute therefore compares the
 * connection before it erases.
 */
#include "signalling/user_registry.h"

namespace moravel::signalling {

void UserRegistry::registerUser(const std::string& userId, const std::string& connection) {
  // A connection that registers a different identifier gives up the old one's route.
  if (auto old = userOfConnection_.find(connection); old != userOfConnection_.end()) {
    if (old->second != userId) dropRoute(old->second, connection);
  }
  connectionOfUser_[userId] = connection;
  userOfConnection_[connection] = userId;
}

void UserRegistry::removeConnection(const std::string& connection) {
  auto it = userOfConnection_.find(connection);
  if (it == userOfConnection_.end()) return;
  // Must come before the erase: it->second is passed by reference and is destroyed with the entry.
  dropRoute(it->second, connection);
  userOfConnection_.erase(it);
}

std::optional<std::string> UserRegistry::connectionOf(const std::string& userId) const {
  auto it = connectionOfUser_.find(userId);
  if (it == connectionOfUser_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserRegistry::userOf(const std::string& connection) const {
  auto it = userOfConnection_.find(connection);
  if (it == userOfConnection_.end()) return std::nullopt;
  return it->second;
}

void UserRegistry::dropRoute(const std::string& userId, const std::string& connection) {
  auto route = connectionOfUser_.find(userId);
  if (route != connectionOfUser_.end() && route->second == connection) {
    connectionOfUser_.erase(route);
  }
}

}  // namespace moravel::signalling
