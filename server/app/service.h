#pragma once

#include "base/settings.h"

namespace moravel::app {

// Runs the signalling service until SIGINT or SIGTERM; returns the process exit status.
int runService(const base::Settings& settings);

}  // namespace moravel::app
