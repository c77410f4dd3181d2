/*
 * Picks one store for the bindings from the settings, and Redis wins over a state directory
 * because a local database would be unknown to other instances.
 */
#include "app/key_binding_store.h"

#include "base/log.h"
#include "cluster/redis_key_bindings.h"
#include "identity/sqlite_key_bindings.h"

namespace moravel::app {

std::unique_ptr<identity::KeyBindings> openKeyBindings(
    boost::asio::io_context& io, const base::Settings& settings,
    const std::optional<cluster::RedisAddress>& redis, std::string& error) {
  if (redis) {
    // Every instance must hold an identifier to the same key.
    if (!settings.stateDir.empty()) base::logInfo("identity bindings in Redis; --state-dir unused");
    return std::make_unique<cluster::RedisKeyBindings>(io, *redis);
  }
  // Only this branch can return null; the caller then finds the reason in error.
  if (!settings.stateDir.empty())
    return identity::SqliteKeyBindings::open(settings.stateDir, error);
  // Bindings held in memory end with the process.
  return std::make_unique<identity::MemoryKeyBindings>();
}

}  // namespace moravel::app
