/*
 * Checks a server or STUN address typed by the user and returns it in one normal form, or an empty
 * address with the reason. Both public checks strip their scheme, refuse characters that belong to
 * a path, query, fragment or user name, and leave the remaining host and port to parseAuthority.
 * Scheme and host come back in lower case. The checks look at the text alone; no name is looked
 * up.
 */
#include "core/address_check.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace moravel {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Upper-case letters fail here, so callers must lower the text first, as parseAuthority does.
bool isLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-';
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty part.
// isHostName relies on this to refuse doubled, leading and trailing dots.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// A host name (also covers dotted IPv4), already lower-case.
bool isHostName(std::string_view host) {
  // 253 characters for the name and 63 for a label are the DNS limits.
  if (host.empty() || host.size() > 253) return false;
  for (std::string_view label : split(host, '.')) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), isLabelChar)) return false;
  }
  return true;
}

// "[...]" holding hex digits, ':' and '.' (an IPv6 literal; the web view checks it further).
bool isBracketedIpv6(std::string_view host) {
  // The shortest literal that passes is "[::]", with four characters.
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inner = host.substr(1, host.size() - 2);
  if (inner.find(':') == std::string_view::npos) return false;
  return std::all_of(inner.begin(), inner.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

std::optional<int> dottedQuadFirst(std::string_view host) {
  const auto parts = split(host, '.');
  if (parts.size() != 4) return std::nullopt;
  int first = -1;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit)) {
      return std::nullopt;
    }
    const int value = std::stoi(std::string(part));
    if (value > 255) return std::nullopt;
    if (first < 0) first = value;
  }
  return first;
}

bool isLoopback(std::string_view host) {
  // An empty optional never equals 127, so a name that is not an IPv4 address fails this test,
  // while all of 127.x.x.x passes.
  return host == "localhost" || host == "[::1]" || dottedQuadFirst(host) == 127;
}

struct Authority {
  std::string host;
  std::string port;  // digits, or empty
};

// "host[:port]" with nothing else; the error names what is wrong.
std::optional<Authority> parseAuthority(std::string_view text, std::string& error) {
  std::string_view host = text;
  std::string_view port;
  const std::size_t close = text.rfind(']');
  const std::size_t colon = text.rfind(':');
  // Only a colon after the closing bracket starts a port. In "[::1]" the last colon is at 2 and
  // the bracket at 4, so there is no port; in "[::1]:8080" the colon at 5 splits it off.
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    const bool digits =
        !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), isDigit);
    // `digits` is tested first because stoi throws on an empty or non-numeric text; the limit of
    // five digits keeps the value within int.
    if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535) {
      error = "the port must be a number from 1 to 65535";
      return std::nullopt;
    }
  }
  const std::string name = lower(host);
  if (!isHostName(name) && !isBracketedIpv6(name)) {
    error = host.empty() ? "the host name is missing"
                         : "'" + std::string(host) + "' is not a host name";
    return std::nullopt;
  }
  return Authority{name, std::string(port)};
}

std::string withPort(const Authority& a) {
  return a.port.empty() ? a.host : a.host + ":" + a.port;
}

CheckedAddress refused(std::string_view text, const std::string& why) {
  return {{}, "'" + std::string(text) + "': " + why};
}

}  // namespace

CheckedAddress checkServerAddress(std::string_view text) {
  const std::size_t schemeEnd = text.find("://");
  const std::string scheme = lower(text.substr(0, schemeEnd));
  // Without "://" the whole text was taken as the scheme, so schemeEnd must be tested too: a bare
  // "https" would otherwise pass.
  if (schemeEnd == std::string_view::npos || (scheme != "https" && scheme != "http")) {
    return refused(text, "the server address must start with https://");
  }
  std::string_view rest = text.substr(schemeEnd + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#@\\") != std::string_view::npos) {
    return refused(text, "give the server's origin only (scheme, host and port)");
  }
  std::string error;
  const auto authority = parseAuthority(rest, error);
  if (!authority) return refused(text, error);
  // The comparison works for "LOCALHOST" too, since parseAuthority has already lowered the host.
  if (scheme == "http" && !isLoopback(authority->host)) {
    return refused(text, "http:// is for a server on this computer only; use https://");
  }
  return {scheme + "://" + withPort(*authority), {}};
}

CheckedAddress checkStunAddress(std::string_view text) {
  // substr stops at the end of a short text, so this is valid for any length, and a match proves
  // that the five characters skipped below exist. "stuns:" does not match.
  if (lower(text.substr(0, 5)) != "stun:") {
    return refused(text, "the STUN address must look like stun:host:port");
  }
  const std::string_view rest = text.substr(5);
  if (rest.find_first_of("/?#@\\") != std::string_view::npos) {
    return refused(text, "the STUN address must look like stun:host:port");
  }
  std::string error;
  const auto authority = parseAuthority(rest, error);
  if (!authority) return refused(text, error);
  // The port stays optional: "STUN:Example.org" becomes "stun:example.org".
  return {"stun:" + withPort(*authority), {}};
}

}  // namespace moravel
