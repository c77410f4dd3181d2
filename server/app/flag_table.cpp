/*
 * Holds the one table of command line flags, which drives both the parsing and the help text.
 * parseCommandLine() looks a flag up with findFlag() and calls its reader, and usageText() prints
 * the rows in table order. Readers judge one value at a time; rules between flags, such as
 * --tls-cert needing --tls-key, are left to checkCombination(). The table is built once and never
 * changes, so pointers into it can be kept.
 */
#include "app/flag_table.h"

#include <algorithm>
#include <vector>

#include "app/turn_url.h"
#include "cluster/redis_address.h"

namespace moravel::app {
namespace {

using base::Settings;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Gives the address parser the signature that readChecked() wants. Only whether the text parses
// counts: the parsed address is dropped and the setting keeps the text as typed.
bool isRedisUrl(std::string_view text) {
  return cluster::parseRedisAddress(std::string(text)).has_value();
}

// An instance id shows in Redis key names, so it keeps to characters that need no quoting.
bool isInstanceId(std::string_view text) {
  // The empty test is needed, because find_first_not_of() finds nothing wrong in an empty text and
  // would let it pass. "node-1.eu" passes, "node 1" fails on its space, and 64 characters are the
  // most allowed.
  return !text.empty() && text.size() <= 64 &&
         text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
             std::string::npos;
}

// The upper bound for the byte-sized flags, 1099511627776. The shift is done in std::size_t
// because a plain int 1 is too narrow to be shifted by 40.
constexpr std::size_t kMostBytes = std::size_t{1} << 40;

// A row gives name, placeholder, summary, default value, default note and reader. An empty
// placeholder means the flag takes no value, and a null reader marks --help. The defaults here are
// only text for the help: parseCommandLine() starts from a fresh Settings and writes just the
// flags given, so change a default in both places. Durations count in the unit of their field, and
// the bounds must agree with the refusal text: 30LL * 24 * 3600 is the 2592000 seconds it names.
// --max-connections starts at 1 because connectionCap() reads 0 as no cap asked for.
std::vector<Flag> makeTable() {
  return {
      {"--host", "ADDR", "address to listen on", "127.0.0.1", "",
       readNonEmpty(&Settings::host, "an address")},
      {"--port", "N", "port, 0 picks a free one", "3000", "",
       readNumber<std::uint16_t>(&Settings::port, 0, 65535, "a number from 0 to 65535")},
      {"--threads", "N",
       "event loops (threads) sharing the connections, 1 to 256; a TLS service uses one", "1", "",
       readNumber<std::size_t>(&Settings::threads, 1, 256, "a number from 1 to 256")},
      {"--ping-interval", "MS", "heartbeat interval", "25000", "",
       readDuration(&Settings::pingInterval, 1, 24LL * 3600 * 1000,
                    "a positive number of milliseconds")},
      {"--ping-timeout", "MS", "time allowed for a pong", "20000", "",
       readDuration(&Settings::pingTimeout, 1, 24LL * 3600 * 1000,
                    "a positive number of milliseconds")},
      {"--max-payload", "BYTES", "largest message or polling body", "1000000", "",
       readNumber<std::size_t>(&Settings::maxPayload, 1, kMostBytes, "a positive number of bytes")},
      {"--cors-origin", "ORIGIN", "allowed cross-origin caller", "*", "",
       readNonEmpty(&Settings::corsOrigin, "an origin or *")},
      {"--tls-cert", "FILE", "PEM certificate chain; with --tls-key serves https and wss", "", "",
       readText(&Settings::tlsCert)},
      {"--tls-key", "FILE", "PEM private key", "", "", readText(&Settings::tlsKey)},
      {"--write-queue-limit", "BYTES", "bytes queued for one client before it is dropped",
       "16777216", "",
       readNumber<std::size_t>(&Settings::writeQueueLimit, 1, kMostBytes,
                               "a positive number of bytes")},
      {"--write-queue-total", "BYTES",
       "bytes queued for all clients together; past it the client holding the most is dropped",
       "268435456", "",
       readNumber<std::size_t>(&Settings::writeQueueTotal, 1, kMostBytes,
                               "a positive number of bytes")},
      {"--http-write-timeout", "MS", "time a client has to take in an HTTP answer", "30000", "",
       readDuration(&Settings::httpWriteTimeout, 1, 3600LL * 1000,
                    "a number of milliseconds from 1 to 3600000")},
      {"--unread-timeout", "MS",
       "time a client may leave sent bytes unread before its connection is ended", "60000", "",
       readDuration(&Settings::unreadTimeout, 1000, 3600LL * 1000,
                    "a number of milliseconds from 1000 to 3600000")},
      {"--max-connections", "N", "open connections in all", "",
       "what the descriptor limit allows, less a reserve",
       readNumber<std::size_t>(&Settings::maxConnections, 1, 100000000, "a positive number")},
      {"--connections-per-address", "N", "open connections from one address", "256", "",
       readNumber<std::size_t>(&Settings::connectionsPerAddress, 1, 100000000,
                               "a positive number")},
      {"--handshake-limit-per-address", "N/S", "new sessions from one address: N per S seconds",
       "100/5", "", readRateLimit(&Settings::handshakeLimitPerAddress)},
      {"--room-size", "N", "members one room takes, 2 to 1000", "16", "",
       readNumber<std::size_t>(&Settings::roomSizeLimit, 2, 1000, "a number from 2 to 1000")},
      {"--turn-url", "URL", "TURN relay for clients, turn: or turns: (repeatable)", "", "",
       readRepeated(&Settings::turnUrls, &isTurnUrl, "a turn: or turns: address")},
      {"--turn-secret-file", "PATH", "file holding the secret shared with the TURN relay", "", "",
       readNonEmpty(&Settings::turnSecretFile, "a path")},
      {"--turn-ttl", "SECONDS", "lifetime of issued TURN credentials", "43200", "",
       readDuration(&Settings::turnTtl, 1, 30LL * 24 * 3600,
                    "a number of seconds from 1 to 2592000")},
      {"--state-dir", "DIR", "keep identifier-to-key bindings in DIR/identities.sqlite3", "",
       "in memory, lost on restart", readNonEmpty(&Settings::stateDir, "a folder")},
      {"--redis", "URL",
       "run as one instance of a cluster sharing its state through Redis at "
       "redis://HOST:PORT[/DB]; identity bindings go there",
       "", "", readChecked(&Settings::redisUrl, &isRedisUrl, "redis://HOST[:PORT][/DB]")},
      {"--instance-id", "ID", "this instance's name in the cluster", "", "random",
       readChecked(&Settings::instanceId, &isInstanceId,
                   "1 to 64 letters, digits, '.', '_' or '-'")},
      {"--heartbeat-interval", "MS",
       "how often a cluster instance renews its heartbeat, 100 to 60000", "1000", "",
       readDuration(&Settings::heartbeatInterval, 100, 60000,
                    "a number of milliseconds from 100 to 60000")},
      {"--heartbeat-lifetime", "MS",
       "how long an instance's heartbeat lasts unrenewed: one silent this long is dead; at "
       "least twice the interval, up to 600000",
       "3000", "",
       readDuration(&Settings::heartbeatLifetime, 200, 600000,
                    "a number of milliseconds from 200 to 600000")},
      {"--join-limit", "N/S", "join-room attempts per connection: N per S seconds", "10/10", "",
       readRateLimit(&Settings::joinLimit)},
      {"--join-limit-per-address", "N/S", "the same per client address", "60/60", "",
       readRateLimit(&Settings::joinLimitPerAddress)},
      {"--request-limit", "N/S", "invitations and contact requests per connection", "30/60", "",
       readRateLimit(&Settings::requestLimit)},
      {"--signature-limit-per-address", "N/S",
       "registrations with a key checked per client address: N per S seconds", "40/20", "",
       readRateLimit(&Settings::signatureLimitPerAddress)},
      {"--failed-registration-limit", "N/S",
       "registrations with a bad proof per connection before it is closed", "3/60", "",
       readRateLimit(&Settings::failedRegistrationLimit)},
      {"--failed-registration-limit-per-address", "N/S",
       "the same per client address, past which its keys go unchecked", "10/60", "",
       readRateLimit(&Settings::failedRegistrationLimitPerAddress)},
      {"--ipv6-prefix", "BITS",
       "IPv6 clients share the limits per address by this prefix, 16 to 64", "64", "",
       readNumber<unsigned>(&Settings::ipv6Prefix, 16, 64, "a number from 16 to 64")},
      {"--message-limit", "N/S",
       "messages per connection: N per S seconds, those past it are dropped", "400/4", "",
       readRateLimit(&Settings::messageLimit)},
      {"--protocol-test", "", "add the endpoints used by protocol tests", "", "",
       readSwitch(&Settings::protocolTest)},
      {"--help", "", "show this text", "", "", nullptr},
  };
}

}  // namespace

// The span stays valid for the whole run because the vector behind it is a static, built at the
// first call. Later calls return the same rows, and initialising a local static is thread-safe.
std::span<const Flag> flagTable() {
  static const std::vector<Flag> kTable = makeTable();
  return kTable;
}

// Matches the whole name, so "--thread" does not find "--threads". The caller must cut off any
// "=value" and turn -h into --help beforehand, as parseCommandLine() does. With two rows of one
// name the first would win, so names must stay unique.
const Flag* findFlag(std::string_view name) {
  const auto table = flagTable();
  auto it = std::find_if(table.begin(), table.end(),
                         [name](const Flag& flag) { return flag.name == name; });
  // The pointer leads into the static table, not into the local span, so it stays good after the
  // return. Null means there is no such flag.
  return it == table.end() ? nullptr : &*it;
}

}  // namespace moravel::app
