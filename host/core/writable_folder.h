#pragma once
// Whether the host can keep its data in a folder: the web engine maps files in its profile and
// cache folders, so a folder it cannot write ends the process with SIGBUS or, for a read-only
// profile, loses the identity silently. Checked before the engine starts.
#include <optional>
#include <string>

namespace moravel {

// Creates the folder if missing, then writes, flushes and removes a probe file in it. The reason it
// cannot be used ("Read-only file system", "No space left on device"), or nothing when it can.
std::optional<std::string> folderWriteError(const std::string& folder);

}  // namespace moravel
