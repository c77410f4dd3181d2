#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "base/settings.h"
#include "cluster/redis_address.h"
#include "identity/key_bindings.h"

namespace moravel::app {

// Where identifier-to-key bindings are kept: in Redis for a cluster, else in --state-dir, else
// in memory. Null, with error, when the --state-dir database cannot be opened.
std::unique_ptr<identity::KeyBindings> openKeyBindings(
    boost::asio::io_context& io, const base::Settings& settings,
    const std::optional<cluster::RedisAddress>& redis, std::string& error);

}  // namespace moravel::app
