#pragma once

#include <memory>
#include <vector>

#include "app/protocol_test.h"
#include "app/signalling_namespace.h"
#include "base/settings.h"
#include "base/write_budget.h"
#include "net/connection_limits.h"
#include "net/loops.h"
#include "net/router.h"

namespace moravel::app {

// The Engine.IO endpoints and Socket.IO namespaces of every loop: the signalling namespace, or
// with --protocol-test the namespaces and the echo endpoint that protocol tests use. Each loop
// has its own for the connections it serves.
class Endpoints {
 public:
  Endpoints(net::Loops& loops, const base::Settings& settings, net::ConnectionLimits& limits,
            base::WriteBudget& budget, SignallingNamespace& signalling);
  ~Endpoints();

  // Where the requests of each loop go, by loop.
  std::vector<net::Router> routers() const;
  // Closes every session, each on its own loop.
  void closeAll(net::Loops& loops);

 private:
  struct LoopServers;

  ProtocolTestNamespace rootTest_;
  ProtocolTestNamespace customTest_;
  std::vector<std::unique_ptr<LoopServers>> perLoop_;
};

}  // namespace moravel::app
