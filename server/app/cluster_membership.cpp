/*
 * Joins the signalling logic to a cluster that works through Redis, all within the constructor.
 * The instance gets its name first, then the cluster and the room code reservations are built with
 * it, and each is plugged into the signalling before its own start() runs.
 */
#include "app/cluster_membership.h"

#include "base/log.h"
#include "base/random.h"

namespace moravel::app {
namespace {

std::string instanceName(const base::Settings& settings, const cluster::RedisAddress& redis) {
  const std::string instance = settings.instanceId.empty() ? base::randomId() : settings.instanceId;
  base::logInfo("cluster instance " + instance + " with Redis at " + redis.host + ":" +
                std::to_string(redis.port));
  return instance;
}

}  // namespace

// Members are built in the order the class declares them, which matters here: both others take
// instance_, and roomCodes_ gets a callback into cluster_, so cluster_ must be built before it and
// destroyed after it.
ClusterMembership::ClusterMembership(boost::asio::io_context& io,
                                     const cluster::RedisAddress& redis,
                                     const base::Settings& settings,
                                     SignallingNamespace& signalling)
    : instance_(instanceName(settings, redis)),
      cluster_(io, redis, instance_, signalling.logic(), signalling,
               cluster::Cluster::Heartbeat{settings.heartbeatInterval, settings.heartbeatLifetime}),
      roomCodes_(
          io, redis, instance_, [this] { return cluster_.ownRooms(); },
          [&signalling](const std::string& code) {
            return signalling.logic().rooms().exists(code);
          }) {
  signalling.setRemoteOutbox(&cluster_);
  signalling.logic().setObserver(&cluster_);
  signalling.logic().setRoomOrder(&cluster_);
  cluster_.start();
  signalling.logic().setRoomCodeReservations(&roomCodes_);
  roomCodes_.start();
}

}  // namespace moravel::app
