#include "app/turn_secret.h"

#include <fstream>
#include <iterator>

namespace moravel::app {
namespace {

// The secret as the file holds it, without the line break an editor leaves at its end.
std::optional<std::string> readSecretFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string secret((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) return std::nullopt;
  return secret;
}

}  // namespace

std::optional<signalling::TurnConfig> loadTurnConfig(const base::Settings& settings,
                                                     std::string& error) {
  auto secret = readSecretFile(settings.turnSecretFile);
  if (!secret) {
    error = "cannot read a TURN secret from " + settings.turnSecretFile;
    return std::nullopt;
  }
  return signalling::TurnConfig{settings.turnUrls, std::move(*secret), settings.turnTtl};
}

}  // namespace moravel::app
