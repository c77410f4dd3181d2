#include "app/cli.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "app/turn_url.h"
#include "cluster/redis_address.h"

namespace moravel::app {
namespace {

template <class T>
std::optional<T> parseNumber(const std::string& text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// "COUNT/SECONDS", as in 10/10.
std::optional<RateLimit> parseRateLimit(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto count = parseNumber<std::int64_t>(text.substr(0, slash), 1, 1000000);
  auto seconds = parseNumber<std::int64_t>(text.substr(slash + 1), 1, 24LL * 3600);
  if (!count || !seconds) return std::nullopt;
  return RateLimit{static_cast<double>(*count), std::chrono::seconds(*seconds)};
}

}  // namespace

std::string usageText() {
  return "Usage: moravel-signal [options]\n"
         "  --host ADDR             address to listen on (default 127.0.0.1)\n"
         "  --port N                port, 0 picks a free one (default 3000)\n"
         "  --threads N             event loops (threads) sharing the connections, 1 to 256\n"
         "                          (default: one per core; a TLS service uses one)\n"
         "  --ping-interval MS      heartbeat interval (default 25000)\n"
         "  --ping-timeout MS       time allowed for a pong (default 20000)\n"
         "  --max-payload BYTES     largest message or polling body (default 1000000)\n"
         "  --cors-origin ORIGIN    allowed cross-origin caller (default *)\n"
         "  --tls-cert FILE         PEM certificate chain; with --tls-key serves https and wss\n"
         "  --tls-key FILE          PEM private key\n"
         "  --write-queue-limit B   bytes queued for one client before it is dropped "
         "(default 16777216)\n"
         "  --write-queue-total B   bytes queued for all clients together; past it the client\n"
         "                          holding the most is dropped (default 268435456)\n"
         "  --http-write-timeout MS time a client has to take in an HTTP answer (default 30000)\n"
         "  --max-connections N     open connections in all (default: what the descriptor\n"
         "                          limit allows, less a reserve)\n"
         "  --connections-per-address N  open connections from one address (default 256)\n"
         "  --handshake-limit-per-address N/S  new sessions from one address: N per S seconds\n"
         "                          (default 100/5)\n"
         "  --room-size N           members one room takes (default 16)\n"
         "  --turn-url URL          TURN relay for clients, turn: or turns: (repeatable)\n"
         "  --turn-secret-file F    file holding the secret shared with the TURN relay\n"
         "  --turn-ttl SECONDS      lifetime of issued TURN credentials (default 43200)\n"
         "  --state-dir DIR         keep identifier-to-key bindings in DIR/identities.sqlite3\n"
         "                          (default: in memory, lost on restart)\n"
         "  --redis URL             run as one instance of a cluster sharing its state through\n"
         "                          Redis at redis://HOST:PORT[/DB]; identity bindings go there\n"
         "  --instance-id ID        this instance's name in the cluster (default: random)\n"
         "  --heartbeat-interval MS how often a cluster instance renews its heartbeat, 100 to\n"
         "                          60000 (default 1000)\n"
         "  --heartbeat-lifetime MS how long an instance's heartbeat lasts unrenewed: one silent\n"
         "                          this long is dead; at least twice the interval, up to\n"
         "                          600000 (default 3000)\n"
         "  --join-limit N/S        join-room attempts per connection: N per S seconds "
         "(default 10/10)\n"
         "  --join-limit-per-address N/S  the same per client address (default 60/60)\n"
         "  --request-limit N/S     invitations and contact requests per connection "
         "(default 30/60)\n"
         "  --message-limit N/S     messages per connection: N per S seconds, those past it\n"
         "                          are dropped (default 400/4)\n"
         "  --protocol-test         add the endpoints used by protocol tests\n"
         "  --help                  show this text\n";
}

CliResult parseCommandLine(const std::vector<std::string>& args) {
  CliResult result;
  Settings settings;
  bool heartbeatGiven = false;
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> value;
    if (auto eq = flag.find('='); flag.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
    }
    auto needValue = [&]() -> std::optional<std::string> {
      if (value) return value;
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (flag == "--help" || flag == "-h") {
      result.help = true;
      return result;
    }
    if (flag == "--protocol-test") {
      if (value) return fail("--protocol-test takes no value");
      settings.protocolTest = true;
      continue;
    }
    const bool known =
        flag == "--host" || flag == "--port" || flag == "--ping-interval" ||
        flag == "--ping-timeout" || flag == "--max-payload" || flag == "--cors-origin" ||
        flag == "--tls-cert" || flag == "--tls-key" || flag == "--write-queue-limit" ||
        flag == "--turn-url" || flag == "--turn-secret-file" || flag == "--turn-ttl" ||
        flag == "--state-dir" || flag == "--join-limit" || flag == "--join-limit-per-address" ||
        flag == "--request-limit" || flag == "--room-size" || flag == "--write-queue-total" ||
        flag == "--http-write-timeout" || flag == "--max-connections" ||
        flag == "--connections-per-address" || flag == "--handshake-limit-per-address" ||
        flag == "--threads" || flag == "--message-limit" || flag == "--redis" ||
        flag == "--instance-id" || flag == "--heartbeat-interval" || flag == "--heartbeat-lifetime";
    if (!known) return fail("unknown option '" + flag + "'");
    auto v = needValue();
    if (!v) return fail("option " + flag + " needs a value");
    if (flag == "--host") {
      if (v->empty()) return fail("--host needs an address");
      settings.host = *v;
    } else if (flag == "--port") {
      auto n = parseNumber<std::uint16_t>(*v, 0, 65535);
      if (!n) return fail("--port needs a number from 0 to 65535, got '" + *v + "'");
      settings.port = *n;
    } else if (flag == "--threads") {
      auto n = parseNumber<std::size_t>(*v, 1, 256);
      if (!n) return fail("--threads needs a number from 1 to 256, got '" + *v + "'");
      settings.threads = *n;
    } else if (flag == "--ping-interval" || flag == "--ping-timeout") {
      auto n = parseNumber<std::int64_t>(*v, 1, 24LL * 3600 * 1000);
      if (!n) return fail(flag + " needs a positive number of milliseconds, got '" + *v + "'");
      (flag == "--ping-interval" ? settings.pingInterval : settings.pingTimeout) =
          std::chrono::milliseconds(*n);
    } else if (flag == "--max-payload" || flag == "--write-queue-limit" ||
               flag == "--write-queue-total") {
      auto n = parseNumber<std::size_t>(*v, 1, std::size_t{1} << 40);
      if (!n) return fail(flag + " needs a positive number of bytes, got '" + *v + "'");
      (flag == "--max-payload"         ? settings.maxPayload
       : flag == "--write-queue-limit" ? settings.writeQueueLimit
                                       : settings.writeQueueTotal) = *n;
    } else if (flag == "--http-write-timeout") {
      auto n = parseNumber<std::int64_t>(*v, 1, 3600LL * 1000);
      if (!n)
        return fail(flag + " needs a number of milliseconds from 1 to 3600000, got '" + *v + "'");
      settings.httpWriteTimeout = std::chrono::milliseconds(*n);
    } else if (flag == "--max-connections" || flag == "--connections-per-address") {
      auto n = parseNumber<std::size_t>(*v, 1, 100000000);
      if (!n) return fail(flag + " needs a positive number, got '" + *v + "'");
      (flag == "--max-connections" ? settings.maxConnections : settings.connectionsPerAddress) = *n;
    } else if (flag == "--cors-origin") {
      if (v->empty()) return fail("--cors-origin needs an origin or *");
      settings.corsOrigin = *v;
    } else if (flag == "--room-size") {
      auto n = parseNumber<std::size_t>(*v, 2, 1000);
      if (!n) return fail("--room-size needs a number from 2 to 1000, got '" + *v + "'");
      settings.roomSizeLimit = *n;
    } else if (flag == "--turn-url") {
      if (!isTurnUrl(*v))
        return fail("--turn-url needs a turn: or turns: address, got '" + *v + "'");
      settings.turnUrls.push_back(*v);
    } else if (flag == "--turn-secret-file") {
      if (v->empty()) return fail("--turn-secret-file needs a path");
      settings.turnSecretFile = *v;
    } else if (flag == "--turn-ttl") {
      auto n = parseNumber<std::int64_t>(*v, 1, 30LL * 24 * 3600);
      if (!n)
        return fail("--turn-ttl needs a number of seconds from 1 to 2592000, got '" + *v + "'");
      settings.turnTtl = std::chrono::seconds(*n);
    } else if (flag == "--state-dir") {
      if (v->empty()) return fail("--state-dir needs a folder");
      settings.stateDir = *v;
    } else if (flag == "--redis") {
      if (!cluster::parseRedisAddress(*v)) {
        return fail("--redis needs redis://HOST[:PORT][/DB], got '" + *v + "'");
      }
      settings.redisUrl = *v;
    } else if (flag == "--instance-id") {
      if (v->empty() || v->size() > 64 ||
          v->find_first_not_of(
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
              std::string::npos) {
        return fail("--instance-id needs 1 to 64 letters, digits, '.', '_' or '-', got '" + *v +
                    "'");
      }
      settings.instanceId = *v;
    } else if (flag == "--heartbeat-interval") {
      auto n = parseNumber<std::int64_t>(*v, 100, 60000);
      if (!n)
        return fail(flag + " needs a number of milliseconds from 100 to 60000, got '" + *v + "'");
      settings.heartbeatInterval = std::chrono::milliseconds(*n);
      heartbeatGiven = true;
    } else if (flag == "--heartbeat-lifetime") {
      auto n = parseNumber<std::int64_t>(*v, 200, 600000);
      if (!n)
        return fail(flag + " needs a number of milliseconds from 200 to 600000, got '" + *v + "'");
      settings.heartbeatLifetime = std::chrono::milliseconds(*n);
      heartbeatGiven = true;
    } else if (flag == "--join-limit" || flag == "--join-limit-per-address" ||
               flag == "--request-limit" || flag == "--handshake-limit-per-address" ||
               flag == "--message-limit") {
      auto limit = parseRateLimit(*v);
      if (!limit) return fail(flag + " needs COUNT/SECONDS such as 10/10, got '" + *v + "'");
      (flag == "--join-limit"               ? settings.joinLimit
       : flag == "--join-limit-per-address" ? settings.joinLimitPerAddress
       : flag == "--request-limit"          ? settings.requestLimit
       : flag == "--message-limit"          ? settings.messageLimit
                                            : settings.handshakeLimitPerAddress) = *limit;
    } else if (flag == "--tls-cert") {
      settings.tlsCert = *v;
    } else {
      settings.tlsKey = *v;
    }
  }
  if (settings.tlsCert.empty() != settings.tlsKey.empty()) {
    return fail("--tls-cert and --tls-key must be given together");
  }
  if (settings.turnUrls.empty() != settings.turnSecretFile.empty()) {
    return fail("--turn-url and --turn-secret-file must be given together");
  }
  if (!settings.instanceId.empty() && settings.redisUrl.empty()) {
    return fail("--instance-id needs --redis");
  }
  if (heartbeatGiven && settings.redisUrl.empty()) {
    return fail("--heartbeat-interval and --heartbeat-lifetime need --redis");
  }
  // One late renewal must not make a live instance look dead.
  if (settings.heartbeatLifetime < 2 * settings.heartbeatInterval) {
    return fail("--heartbeat-lifetime must be at least twice --heartbeat-interval");
  }
  result.settings = settings;
  return result;
}

}  // namespace moravel::app
