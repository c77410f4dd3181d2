/*
 * Validates the text of a TURN server address by narrowing one string view: the scheme comes off
 * the front, the query off the back, then the host is split from whatever follows it. Nothing is
 * resolved or contacted.
 */
#include "app/turn_url.h"

#include <arpa/inet.h>

#include <charconv>
#include <string>

namespace moravel::app {
namespace {

bool isHostLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated labels of letters, digits and hyphens (an IPv4 address is one such name).
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  while (true) {
    const auto dot = host.find('.');
    // With no dot left, substr takes the whole remainder, so the last label passes the same checks
    // before the loop returns. An empty label refuses "a..b" and a trailing dot.
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!isHostLabelChar(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

bool isIpv6(std::string_view text) {
  unsigned char address[16];
  return inet_pton(AF_INET6, std::string(text).c_str(), address) == 1;
}

bool isPort(std::string_view text) {
  unsigned port = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, port);
  // The leading-zero test refuses port 0 as well as "080", and ptr == end refuses trailing text
  // such as "80x".
  return !text.empty() && text[0] != '0' && ec == std::errc() && ptr == end && port <= 65535;
}

}  // namespace

bool isTurnUrl(std::string_view url) {
  if (url.starts_with("turn:")) {
    url.remove_prefix(5);
  } else if (url.starts_with("turns:")) {
    url.remove_prefix(6);
  } else {
    return false;
  }
  if (const auto query = url.find('?'); query != std::string_view::npos) {
    const std::string_view transport = url.substr(query);
    if (transport != "?transport=udp" && transport != "?transport=tcp") return false;
    url = url.substr(0, query);
  }
  // What follows the host: nothing, or ":" and a port.
  std::string_view rest;
  bool hostValid = false;
  if (url.starts_with('[')) {
    const auto close = url.find(']');
    if (close == std::string_view::npos) return false;
    hostValid = isIpv6(url.substr(1, close - 1));
    rest = url.substr(close + 1);
  } else {
    // The first colon ends an unbracketed host, so a bare "::1" leaves an empty host name and is
    // refused.
    const auto colon = url.find(':');
    hostValid = isHostName(url.substr(0, colon));
    if (colon != std::string_view::npos) rest = url.substr(colon);
  }
  return hostValid && (rest.empty() || (rest[0] == ':' && isPort(rest.substr(1))));
}

}  // namespace moravel::app
