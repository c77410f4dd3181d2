/*
 * Cuts an address apart from the outside in: the scheme, then the database after the first slash,
 * then the port, which leaves the host. A part left out keeps its RedisAddress default, while one
 * that is present but malformed or empty fails the whole parse.
 */
#include "cluster/redis_address.h"

#include <charconv>
#include <string_view>

namespace moravel::cluster {
namespace {

// The whole text must be one number within min..max. from_chars stops at the first foreign
// character, so "63x" leaves ptr short of the end and gives nullopt; a value too large for T shows
// in ec.
template <class T>
std::optional<T> parseNumber(std::string_view text, T min, T max) {
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < min ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<RedisAddress> parseRedisAddress(const std::string& url) {
  constexpr std::string_view kScheme = "redis://";
  std::string_view rest = url;
  if (rest.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  rest.remove_prefix(kScheme.size());

  RedisAddress address;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    auto db = parseNumber<int>(rest.substr(slash + 1), 0, 15);
    if (!db) return std::nullopt;
    address.database = *db;
    rest = rest.substr(0, slash);
  }
  std::string_view host = rest;
  std::string_view port;
  const bool bracketed = !rest.empty() && rest.front() == '[';
  if (bracketed) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[x]:70" close is 2, so host is "x", after is ":70" and port becomes "70".
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  // No credentials in the address: they would show in process listings. Only an IPv6 host,
  // in brackets, has colons.
  if (host.empty() || host.find_first_of(bracketed ? "@/[] " : "@:/[] ") != std::string_view::npos) {
    return std::nullopt;
  }
  if (!port.empty()) {
    auto number = parseNumber<std::uint16_t>(port, 1, 65535);
    if (!number) return std::nullopt;
    address.port = *number;
  }
  address.host = std::string(host);
  return address;
}

}  // namespace moravel::cluster
