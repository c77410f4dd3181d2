#pragma once
#include <string>
#include <string_view>

namespace moravel {

// The engine's command line with the host's own switches added to `existing` (the value of
// QTWEBENGINE_CHROMIUM_FLAGS, which replaces the program's arguments for the engine). Feature
// lists are merged, since the engine keeps only the last --disable-features it is given.
std::string engineFlagsWithHostSwitches(std::string_view existing);

// Sets QTWEBENGINE_CHROMIUM_FLAGS for this process; must run before the application object.
void applyEngineFlags();

}  // namespace moravel
