/*
 * Builds the service from its settings, runs it and takes it down again. Flags and files are read
 * first, then the loops, the bindings, the signalling logic and its optional TURN and cluster
 * parts are set up, and listening comes last, so that whatever a connection may reach exists by
 * then. A step that fails fills in one shared StartFailure, which becomes the message and the exit
 * status. The parts hold references to each other as locals of runService, so their order of
 * declaration is also their order of lifetime.
 */
#include "app/service.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <iostream>
#include <optional>

#include "app/capacity.h"
#include "app/cluster_membership.h"
#include "app/endpoints.h"
#include "app/graceful_stop.h"
#include "app/ice_servers_feed.h"
#include "app/key_binding_store.h"
#include "app/signalling_namespace.h"
#include "app/tls_context.h"
#include "app/turn_secret.h"
#include "base/write_budget.h"
#include "net/listener.h"
#include "net/loops.h"

namespace moravel::app {

namespace asio = boost::asio;

namespace {

// Why the service did not start, and the exit status that says so.
struct StartFailure {
  // 2 when a flag, or something it names, cannot be used; 1 when listening fails.
  int status = 0;
  std::string message;
};

int reportFailure(const StartFailure& failure) {
  std::cerr << "moravel-signal: " << failure.message << '\n';
  return failure.status;
}

// The files and addresses the flags name, read before anything runs.
struct Inputs {
  // Each is empty when its flag was not given; one that was given but cannot be read fails
  // readInputs as a whole.
  std::optional<asio::ssl::context> tls;
  std::optional<signalling::TurnConfig> turn;
  std::optional<cluster::RedisAddress> redis;
};

std::optional<Inputs> readInputs(const base::Settings& settings, StartFailure& failure) {
  Inputs inputs;
  // Set up front, so the failing branches below only add a message. It stays 2 on success as well,
  // and a failure to open the bindings later reports it.
  failure.status = 2;
  if (!settings.tlsCert.empty()) {
    inputs.tls = loadTlsContext(settings.tlsCert, settings.tlsKey, failure.message);
    if (!inputs.tls) return std::nullopt;
  }
  if (!settings.turnUrls.empty()) {
    inputs.turn = loadTurnConfig(settings, failure.message);
    if (!inputs.turn) return std::nullopt;
  }
  if (!settings.redisUrl.empty()) {
    inputs.redis = cluster::parseRedisAddress(settings.redisUrl);
    if (!inputs.redis) {
      failure.message = "cannot read --redis " + settings.redisUrl;
      return std::nullopt;
    }
  }
  return inputs;
}

// Takes over the bindings and hands them on inside the guards, which the signalling logic then
// owns.
signalling::Guards guardsFor(const base::Settings& settings,
                             std::unique_ptr<identity::KeyBindings> bindings) {
  signalling::Guards guards;
  guards.bindings = std::move(bindings);
  guards.limits.joinPerConnection = settings.joinLimit;
  guards.limits.joinPerAddress = settings.joinLimitPerAddress;
  guards.limits.requestsPerConnection = settings.requestLimit;
  guards.limits.signatureChecksPerAddress = settings.signatureLimitPerAddress;
  guards.limits.failedRegistrationsPerConnection = settings.failedRegistrationLimit;
  guards.limits.failedRegistrationsPerAddress = settings.failedRegistrationLimitPerAddress;
  guards.limits.ipv6Prefix = settings.ipv6Prefix;
  guards.roomSizeLimit = settings.roomSizeLimit;
  return guards;
}

// Listens on the flags' address and starts accepting; says where once it does.
std::shared_ptr<net::Listener> listen(net::Loops& loops, std::vector<net::Router> routers,
                                      const base::Settings& settings, asio::ssl::context* tls,
                                      net::ConnectionLimits& limits, StartFailure& failure) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(settings.host, ec);
  if (ec) {
    failure = {2, "--host needs an IP address, got '" + settings.host + "'"};
    return nullptr;
  }
  auto listener = std::make_shared<net::Listener>(loops, std::move(routers), settings, tls, limits);
  ec = listener->open({address, settings.port});
  if (ec) {
    failure = {1, "cannot listen on " + settings.host + ":" + std::to_string(settings.port) + ": " +
                      ec.message()};
    return nullptr;
  }
  listener->run();
  // An IPv6 host needs brackets to set its colons apart from the port's: "::1" with port 3000
  // prints as [::1]:3000.
  const std::string hostText = address.is_v6() ? "[" + settings.host + "]" : settings.host;
  std::cout << "listening on " << (tls ? "https" : "http") << "://" << hostText << ":"
            << listener->port() << std::endl;
  return listener;
}

}  // namespace

int runService(const base::Settings& settings) {
  net::ConnectionLimits connectionLimits({connectionCap(settings), settings.connectionsPerAddress,
                                          settings.handshakeLimitPerAddress, settings.ipv6Prefix});
  // Both outlive the loop, whose handlers may hold the last connections and sessions.
  base::WriteBudget writeBudget(settings.writeQueueTotal);

  StartFailure failure;
  auto inputs = readInputs(settings, failure);
  if (!inputs) return reportFailure(failure);
  // Points into inputs, which must therefore stay in place as long as the listener uses it. Null
  // means plain HTTP.
  asio::ssl::context* tls = inputs->tls ? &*inputs->tls : nullptr;

  net::Loops loops(loopCount(settings, tls != nullptr));
  auto bindings = openKeyBindings(loops.owner(), settings, inputs->redis, failure.message);
  if (!bindings) return reportFailure(failure);

  SignallingNamespace signalling(loops, guardsFor(settings, std::move(bindings)));
  // The feed sends through signalling, and signalling keeps a plain pointer to the feed, so the
  // feed is built in place and must not move afterwards.
  std::optional<IceServersFeed> iceServers;
  if (inputs->turn) {
    // Moves the TURN configuration out of inputs; don't read it from there after this.
    iceServers.emplace(loops.owner(), std::move(*inputs->turn), signalling);
    signalling.setIceServersFeed(&*iceServers);
  }
  std::optional<ClusterMembership> membership;
  if (inputs->redis) membership.emplace(loops.owner(), *inputs->redis, settings, signalling);
  Endpoints endpoints(loops, settings, connectionLimits, writeBudget, signalling);

  auto listener = listen(loops, endpoints.routers(), settings, tls, connectionLimits, failure);
  if (!listener) return reportFailure(failure);

  // Needs a name to live through run(), since its destruction would cancel the wait for the
  // signals. The lambda's references are good for as long, as everything it names is declared
  // earlier.
  GracefulStop gracefulStop(loops, [&] {
    // The members stay in their rooms as far as they know: they come back to this service, or
    // its successor, and their peer connections carry on meanwhile.
    signalling.stop();
    // Stops accepting before the open connections are closed, so that none slips in behind
    // closeAll.
    listener->stop();
    endpoints.closeAll(loops);
  });
  // Blocks until GracefulStop stops the loops.
  loops.run();
  return 0;
}

}  // namespace moravel::app
