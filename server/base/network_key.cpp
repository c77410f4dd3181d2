/*
 * Parses an address to bytes and prints it back, so that different spellings of one address give
 * the same key.
 */
#include "base/network_key.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace moravel::base {

std::string networkKey(std::string_view address, unsigned ipv6Prefix) {
  const std::string text(address);
  std::array<std::uint8_t, 16> bytes{};
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    return inet_ntop(AF_INET, bytes.data(), out.data(), out.size()) ? out.data() : text;
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  constexpr std::array<std::uint8_t, 12> kV4Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // This must come before the masking: under a /64 all mapped IPv4 addresses would become the same
  // zero prefix.
  if (std::equal(kV4Mapped.begin(), kV4Mapped.end(), bytes.begin())) {
    return inet_ntop(AF_INET, bytes.data() + 12, out.data(), out.size()) ? out.data() : text;
  }
  const unsigned bits = ipv6Prefix > 128 ? 128 : ipv6Prefix;
  for (unsigned i = 0; i < bytes.size(); ++i) {
    const unsigned kept = bits > i * 8 ? bits - i * 8 : 0;
    // With a prefix of 60, byte 7 keeps 4 bits (0xff00 >> 4 cast to 0xf0) and later bytes become
    // zero.
    if (kept < 8) bytes[i] &= static_cast<std::uint8_t>(0xff00 >> kept);
  }
  if (!inet_ntop(AF_INET6, bytes.data(), out.data(), out.size())) return text;
  return std::string(out.data()) + "/" + std::to_string(bits);
}

}  // namespace moravel::base
