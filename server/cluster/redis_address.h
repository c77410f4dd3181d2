#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace moravel::cluster {

// Where the cluster's Redis listens, from redis://host:port[/db].
struct RedisAddress {
  std::string host;
  std::uint16_t port = 6379;
  int database = 0;
};

// nullopt for anything but redis://HOST[:PORT][/DB] (an IPv6 host in brackets).
std::optional<RedisAddress> parseRedisAddress(const std::string& url);

}  // namespace moravel::cluster
