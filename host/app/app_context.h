#pragma once
// The immutable record the host builds once at start-up and hands to the shell.
#include <QImage>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/embedded_table.h"
#include "core/permissions.h"
#include "core/served_files.h"
#include "core/server_choice.h"

namespace moravel {

struct PageScripts {
  std::string hostApi;  // the channel client and window.moravelHost
  std::string opener;   // the link opener's API and click interception
};

struct AppContext {
  Config config;
  ServedFiles files;  // the client script carries the servers chosen for this run
  PermissionTable permissions;
  QImage windowIcon;  // 32x32 RGBA
  PageScripts scripts;
};

// The program's own context for the chosen servers: the content policy admits exactly the
// chosen signalling origin and its WebSocket twin. On failure returns nullopt with the reason
// in `error`.
std::optional<AppContext> buildAppContext(const ChosenServers& servers, std::string& error);

}  // namespace moravel
