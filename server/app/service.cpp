#include "app/service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "app/ice_servers_feed.h"
#include "app/protocol_test.h"
#include "app/signalling_namespace.h"
#include "base/descriptors.h"
#include "base/log.h"
#include "base/write_budget.h"
#include "engineio/server.h"
#include "identity/sqlite_key_bindings.h"
#include "net/listener.h"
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

}  // namespace

int runService(const Settings& settings) {
  net::ConnectionLimits connectionLimits(
      {connectionCap(settings), settings.connectionsPerAddress, settings.handshakeLimitPerAddress});
  // Both outlive the loop, whose handlers may hold the last connections and sessions.
  base::WriteBudget writeBudget(settings.writeQueueTotal);
  // All state lives on this one io_context thread; nothing is shared across threads.
  asio::io_context io{1};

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

  signalling::Guards guards;
  guards.limits.joinPerConnection = settings.joinLimit;
  guards.limits.joinPerAddress = settings.joinLimitPerAddress;
  guards.limits.requestsPerConnection = settings.requestLimit;
  guards.roomSizeLimit = settings.roomSizeLimit;
  if (!settings.stateDir.empty()) {
    std::string error;
    auto bindings = identity::SqliteKeyBindings::open(settings.stateDir, error);
    if (!bindings) {
      std::cerr << "moravel-signal: " << error << '\n';
      return 2;
    }
    guards.bindings = std::move(bindings);
  }

  sio::Server socketIo(io, settings);
  SignallingNamespace signalling(std::move(guards));
  std::optional<IceServersFeed> iceServers;
  if (turn) {
    iceServers.emplace(io, std::move(*turn), signalling);
    signalling.setIceServersFeed(&*iceServers);
  }
  ProtocolTestNamespace rootTest(&signalling, true);
  ProtocolTestNamespace customTest(nullptr, false);
  if (settings.protocolTest) {
    signalling.attach(socketIo.addNamespace("/", rootTest));
    socketIo.addNamespace("/custom", customTest);
  } else {
    signalling.attach(socketIo.addNamespace("/", signalling));
  }

  eio::Server socketEngine(io, settings, [&](std::shared_ptr<eio::Session> session) {
    socketIo.onConnection(std::move(session));
  });
  socketEngine.setHandshakeGate(handshakeGate(connectionLimits));
  socketEngine.setWriteBudget(&writeBudget);
  std::optional<eio::Server> echoEngine;
  net::Router router;
  router.socketIo = &socketEngine;
  if (settings.protocolTest) {
    echoEngine.emplace(io, settings, [](std::shared_ptr<eio::Session> s) { echoSession(s); });
    echoEngine->setHandshakeGate(handshakeGate(connectionLimits));
    echoEngine->setWriteBudget(&writeBudget);
    router.echo = &*echoEngine;
  }

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(settings.host, ec);
  if (ec) {
    std::cerr << "moravel-signal: --host needs an IP address, got '" << settings.host << "'\n";
    return 2;
  }
  auto listener = std::make_shared<net::Listener>(io, router, settings, tls ? &*tls : nullptr,
                                                  connectionLimits);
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
    socketEngine.closeAll();
    if (echoEngine) echoEngine->closeAll();
    // Give the close packets a moment to leave, then stop.
    grace.expires_after(std::chrono::milliseconds(200));
    grace.async_wait([&](boost::system::error_code) { io.stop(); });
  });

  io.run();
  return 0;
}

}  // namespace moravel::app
