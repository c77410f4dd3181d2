#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace moravel::signalling {

// Routes user identifiers to connections. The latest registration of an identifier wins.
class UserRegistry {
 public:
  void registerUser(const std::string& userId, const std::string& connection);
  // Forgets the connection; its identifier's route goes only if it still points here.
  void removeConnection(const std::string& connection);
  std::optional<std::string> connectionOf(const std::string& userId) const;
  std::optional<std::string> userOf(const std::string& connection) const;

 private:
  void dropRoute(const std::string& userId, const std::string& connection);

  std::unordered_map<std::string, std::string> connectionOfUser_;
  std::unordered_map<std::string, std::string> userOfConnection_;
};

}  // namespace moravel::signalling
