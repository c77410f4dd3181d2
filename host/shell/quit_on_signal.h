#pragma once
class QObject;

namespace moravel {

// SIGINT and SIGTERM close the application through its event loop, so the web profile is
// written out (local storage survives) instead of the process dying mid-write.
void quitOnTerminationSignals(QObject* parent);

}  // namespace moravel
