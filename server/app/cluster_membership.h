#pragma once

#include <boost/asio/io_context.hpp>
#include <string>

#include "app/signalling_namespace.h"
#include "base/settings.h"
#include "cluster/cluster.h"
#include "cluster/redis_address.h"
#include "cluster/redis_room_codes.h"

namespace moravel::app {

// This instance as one of a cluster: the signalling shares its members, room order and room
// codes with the other instances through Redis from construction on.
class ClusterMembership {
 public:
  ClusterMembership(boost::asio::io_context& io, const cluster::RedisAddress& redis,
                    const base::Settings& settings, SignallingNamespace& signalling);

 private:
  std::string instance_;
  cluster::Cluster cluster_;
  cluster::RedisRoomCodes roomCodes_;
};

}  // namespace moravel::app
