/*
 * Builds one set of protocol servers for each event loop and hands out the routes that lead to
 * them. A session accepted by a loop's Engine.IO server goes to the Socket.IO server of the same
 * loop, while the namespaces, connection limits and write budget are shared by all loops. Shutdown
 * goes back the same way, with each loop closing its own sessions.
 */
#include "app/endpoints.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <optional>

#include "engineio/server.h"
#include "socketio/server.h"

namespace moravel::app {
namespace {

namespace asio = boost::asio;

// Lets a handshake through if its address has handshakes left.
eio::Server::HandshakeGate handshakeGate(net::ConnectionLimits& limits) {
  return [&limits](const std::string& remoteAddress) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(remoteAddress, ec);
    return ec || limits.allowHandshake(address, net::ConnectionLimits::Clock::now());
  };
}

}  // namespace

// The Engine.IO endpoints and Socket.IO namespaces of one loop.
struct Endpoints::LoopServers {
  // The session callback holds `this` and uses socketIo, so socketIo is declared before the engine
  // and outlives it, and the object must stay at one address once built.
  LoopServers(asio::io_context& io, const base::Settings& settings, eio::Placement placement,
              net::ConnectionLimits& limits, base::WriteBudget& budget)
      : socketIo(io, settings),
        socketEngine(
            io, settings,
            [this](std::shared_ptr<eio::Session> session) {
              socketIo.onConnection(std::move(session));
            },
            placement) {
    socketEngine.setHandshakeGate(handshakeGate(limits));
    socketEngine.setWriteBudget(&budget);
    if (settings.protocolTest) {
      echoEngine.emplace(
          io, settings, [](std::shared_ptr<eio::Session> s) { echoSession(s); }, placement);
      echoEngine->setHandshakeGate(handshakeGate(limits));
      echoEngine->setWriteBudget(&budget);
    }
  }

  void closeAll() {
    socketEngine.closeAll();
    if (echoEngine) echoEngine->closeAll();
  }

  sio::Server socketIo;
  eio::Server socketEngine;
  std::optional<eio::Server> echoEngine;
};

Endpoints::Endpoints(net::Loops& loops, const base::Settings& settings,
                     net::ConnectionLimits& limits, base::WriteBudget& budget,
                     SignallingNamespace& signalling)
    : rootTest_(&signalling, true), customTest_(nullptr, false) {
  for (std::size_t i = 0; i < loops.size(); ++i) {
    // Held by pointer, because the callbacks and the routers keep addresses inside LoopServers;
    // when perLoop_ grows, only the pointers move.
    auto servers = std::make_unique<LoopServers>(loops.at(i), settings,
                                                 eio::Placement{i, loops.size()}, limits, budget);
    if (settings.protocolTest) {
      servers->socketIo.addNamespace("/", rootTest_);
      servers->socketIo.addNamespace("/custom", customTest_);
    } else {
      servers->socketIo.addNamespace("/", signalling);
    }
    perLoop_.push_back(std::move(servers));
  }
}

// Defined here because the unique_ptr elements need the complete LoopServers type to delete it,
// and the header only declares it.
Endpoints::~Endpoints() = default;

// The routers point into perLoop_, so they are good only while this object lives. The echo pointer
// is null unless --protocol-test made that engine.
std::vector<net::Router> Endpoints::routers() const {
  std::vector<net::Router> routers;
  for (const auto& servers : perLoop_) {
    net::Router router;
    router.socketIo = &servers->socketEngine;
    router.echo = servers->echoEngine ? &*servers->echoEngine : nullptr;
    routers.push_back(std::move(router));
  }
  return routers;
}

void Endpoints::closeAll(net::Loops& loops) {
  for (std::size_t i = 0; i < loops.size(); ++i) {
    // Posting makes the close run on the loop that serves the sessions, so this returns before
    // they are closed. The handler carries a raw pointer: keep this object alive until the loops
    // have run it.
    asio::post(loops.at(i), [servers = perLoop_[i].get()] { servers->closeAll(); });
  }
}

}  // namespace moravel::app
