#pragma once

#include <optional>
#include <string>

#include "base/settings.h"
#include "signalling/turn_credentials.h"

namespace moravel::app {

// The TURN relays of the flags with the secret their file holds (its first line, trimmed);
// nullopt, with error, when the file cannot be read or holds nothing. The secret itself is
// never printed.
std::optional<signalling::TurnConfig> loadTurnConfig(const base::Settings& settings,
                                                     std::string& error);

}  // namespace moravel::app
