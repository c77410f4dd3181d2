#pragma once
// The desktop shell: Qt WebEngine window, profile, scheme handler and page channel.
#include <string>

#include "app/app_context.h"

namespace moravel {

struct ShellOptions {
  std::string profile = "default";  // separate web data per profile (--profile NAME)
};

struct ShellResult {
  bool ok;
  std::string error;  // the line to end the process with
};

// Runs the window until it closes. Fails before showing one when the profile or cache folder
// cannot be written, after telling the user in a message box.
ShellResult runShell(int argc, char** argv, AppContext context, const ShellOptions& options);

}  // namespace moravel
