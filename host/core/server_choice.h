#pragma once
// Which signalling and STUN servers this run uses: the flag wins over the configuration file,
// the file over the build's defaults. Values from a flag or the file are checked.
#include <optional>
#include <string>
#include <vector>

namespace moravel {

struct ChosenServers {
  std::string server;  // signalling origin
  std::string stun;
};

struct ServerChoiceInputs {
  std::optional<std::string> flagServer;
  std::optional<std::string> flagStun;
  std::string fileName;                 // for messages
  std::optional<std::string> fileText;  // nullopt: there is no file
  ChosenServers defaults;               // the build's settings
};

struct ServerChoice {
  ChosenServers chosen;
  std::vector<std::string> warnings;  // e.g. a key this version does not know
  std::string error;                  // the first value that cannot be used
};

ServerChoice chooseServers(const ServerChoiceInputs& inputs);

}  // namespace moravel
