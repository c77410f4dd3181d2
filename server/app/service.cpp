#include "app/service.h"

#include <sched.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

#include "app/ice_servers_feed.h"
#include "app/protocol_test.h"
#include "app/signalling_namespace.h"
#include "base/descriptors.h"
#include "base/log.h"
#include "base/random.h"
#include "base/write_budget.h"
#include "cluster/cluster.h"
#include "cluster/redis_key_bindings.h"
#include "cluster/redis_room_codes.h"
#include "engineio/server.h"
#include "identity/sqlite_key_bindings.h"
#include "net/listener.h"
#include "net/loops.h"
#include "socketio/server.h"

namespace moravel::app {

namespace asio = boost::asio;

namespace {

// The TURN secret as the file holds it, without the line break an editor leaves at its end;
// nullopt when the file cannot be read or holds nothing. The secret itself is never printed.
std::optional<std::string> readSecretFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string secret((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  if (secret.empty()) return std::nullopt;
  return secret;
}

// Connections in all: what the flag asks, but never so many that accept() runs out of
// descriptors (past the cap a connection is closed at once instead).
std::size_t connectionCap(const Settings& settings) {
  std::size_t cap = settings.maxConnections;
  if (auto limit = base::raiseDescriptorLimit()) {
    logInfo("descriptor limit " + std::to_string(*limit));
    const auto allowed = static_cast<std::size_t>(base::connectionCapFor(*limit));
    if (cap == 0 || cap > allowed) cap = allowed;
  }
  if (cap == 0) cap = 1000;
  logInfo("connection cap " + std::to_string(cap));
  return cap;
}

// Lets a handshake through if its address has handshakes left.
eio::Server::HandshakeGate handshakeGate(net::ConnectionLimits& limits) {
  return [&limits](const std::string& remoteAddress) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(remoteAddress, ec);
    return ec || limits.allowHandshake(address, net::ConnectionLimits::Clock::now());
  };
}

// The cores this process may run on.
std::size_t coreCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

// The Engine.IO endpoints and Socket.IO namespaces of one loop.
struct LoopServers {
  LoopServers(asio::io_context& io, const Settings& settings, eio::Placement placement,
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

}  // namespace

int runService(const Settings& settings) {
  net::ConnectionLimits connectionLimits(
      {connectionCap(settings), settings.connectionsPerAddress, settings.handshakeLimitPerAddress});
  // Both outlive the loop, whose handlers may hold the last connections and sessions.
  base::WriteBudget writeBudget(settings.writeQueueTotal);

  std::optional<asio::ssl::context> tls;
  if (!settings.tlsCert.empty()) {
    tls.emplace(asio::ssl::context::tls_server);
    boost::system::error_code ec;
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    tls->use_certificate_chain_file(settings.tlsCert, ec);
    if (ec) {
      std::cerr << "moravel-signal: cannot load certificate " << settings.tlsCert << ": "
                << ec.message() << '\n';
      return 2;
    }
    tls->use_private_key_file(settings.tlsKey, asio::ssl::context::pem, ec);
    if (ec) {
      std::cerr << "moravel-signal: cannot load key " << settings.tlsKey << ": " << ec.message()
                << '\n';
      return 2;
    }
  }

  std::optional<signalling::TurnConfig> turn;
  if (!settings.turnUrls.empty()) {
    auto secret = readSecretFile(settings.turnSecretFile);
    if (!secret) {
      std::cerr << "moravel-signal: cannot read a TURN secret from " << settings.turnSecretFile
                << '\n';
      return 2;
    }
    turn = signalling::TurnConfig{settings.turnUrls, std::move(*secret), settings.turnTtl};
  }

  // TLS connections cannot move between loops once their handshake is done, so a TLS service
  // runs one loop.
  const std::size_t threads = settings.threads > 0 ? settings.threads : coreCount();
  const std::size_t loopCount = tls ? 1 : threads;
  if (tls && threads > 1) logInfo("serving TLS on one thread");
  logInfo("event loops " + std::to_string(loopCount));
  net::Loops loops(loopCount);
  asio::io_context& io = loops.owner();

  signalling::Guards guards;
  guards.limits.joinPerConnection = settings.joinLimit;
  guards.limits.joinPerAddress = settings.joinLimitPerAddress;
  guards.limits.requestsPerConnection = settings.requestLimit;
  guards.roomSizeLimit = settings.roomSizeLimit;
  std::optional<cluster::RedisAddress> redis;
  if (!settings.redisUrl.empty()) {
    redis = cluster::parseRedisAddress(settings.redisUrl);
    if (!redis) {
      std::cerr << "moravel-signal: cannot read --redis " << settings.redisUrl << '\n';
      return 2;
    }
    // Every instance must hold an identifier to the same key.
    if (!settings.stateDir.empty()) logInfo("identity bindings in Redis; --state-dir unused");
    guards.bindings = std::make_unique<cluster::RedisKeyBindings>(io, *redis);
  } else if (!settings.stateDir.empty()) {
    std::string error;
    auto bindings = identity::SqliteKeyBindings::open(settings.stateDir, error);
    if (!bindings) {
      std::cerr << "moravel-signal: " << error << '\n';
      return 2;
    }
    guards.bindings = std::move(bindings);
  }

  SignallingNamespace signalling(loops, std::move(guards));
  std::optional<IceServersFeed> iceServers;
  if (turn) {
    iceServers.emplace(io, std::move(*turn), signalling);
    signalling.setIceServersFeed(&*iceServers);
  }
  std::optional<cluster::Cluster> clustered;
  std::optional<cluster::RedisRoomCodes> roomCodes;
  if (redis) {
    const std::string instance = settings.instanceId.empty() ? randomId() : settings.instanceId;
    logInfo("cluster instance " + instance + " with Redis at " + redis->host + ":" +
            std::to_string(redis->port));
    clustered.emplace(
        io, *redis, instance, signalling.logic(), signalling,
        cluster::Cluster::Heartbeat{settings.heartbeatInterval, settings.heartbeatLifetime});
    signalling.setRemoteOutbox(&*clustered);
    signalling.logic().setObserver(&*clustered);
    signalling.logic().setRoomOrder(&*clustered);
    clustered->start();
    roomCodes.emplace(
        io, *redis, instance, [&clustered] { return clustered->ownRooms(); },
        [&signalling](const std::string& code) { return signalling.logic().rooms().exists(code); });
    signalling.logic().setRoomCodeReservations(&*roomCodes);
    roomCodes->start();
  }
  ProtocolTestNamespace rootTest(&signalling, true);
  ProtocolTestNamespace customTest(nullptr, false);

  // Each loop has its own Engine.IO and Socket.IO state for the connections it serves.
  std::vector<std::unique_ptr<LoopServers>> perLoop;
  std::vector<net::Router> routers;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    auto servers = std::make_unique<LoopServers>(
        loops.at(i), settings, eio::Placement{i, loops.size()}, connectionLimits, writeBudget);
    if (settings.protocolTest) {
      servers->socketIo.addNamespace("/", rootTest);
      servers->socketIo.addNamespace("/custom", customTest);
    } else {
      servers->socketIo.addNamespace("/", signalling);
    }
    net::Router router;
    router.socketIo = &servers->socketEngine;
    router.echo = servers->echoEngine ? &*servers->echoEngine : nullptr;
    routers.push_back(std::move(router));
    perLoop.push_back(std::move(servers));
  }

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(settings.host, ec);
  if (ec) {
    std::cerr << "moravel-signal: --host needs an IP address, got '" << settings.host << "'\n";
    return 2;
  }
  auto listener = std::make_shared<net::Listener>(loops, std::move(routers), settings,
                                                  tls ? &*tls : nullptr, connectionLimits);
  ec = listener->open({address, settings.port});
  if (ec) {
    std::cerr << "moravel-signal: cannot listen on " << settings.host << ":" << settings.port
              << ": " << ec.message() << '\n';
    return 1;
  }
  listener->run();

  const std::string hostText = address.is_v6() ? "[" + settings.host + "]" : settings.host;
  std::cout << "listening on " << (tls ? "https" : "http") << "://" << hostText << ":"
            << listener->port() << std::endl;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer grace(io);
  signals.async_wait([&](boost::system::error_code error, int) {
    if (error) return;
    logInfo("shutting down");
    // The members stay in their rooms as far as they know: they come back to this service, or
    // its successor, and their peer connections carry on meanwhile.
    signalling.stop();
    listener->stop();
    for (std::size_t i = 0; i < loops.size(); ++i) {
      asio::post(loops.at(i), [servers = perLoop[i].get()] { servers->closeAll(); });
    }
    // Give the close packets a moment to leave, then stop.
    grace.expires_after(std::chrono::milliseconds(200));
    grace.async_wait([&](boost::system::error_code) { loops.stop(); });
  });

  loops.run();
  return 0;
}

}  // namespace moravel::app
