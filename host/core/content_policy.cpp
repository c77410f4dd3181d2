/*
 * Parses, completes and writes content policy text for HTML pages. completeHtmlPolicy() splits the
 * configured text into directives, swaps the page's nonce placeholders for fresh numbers, adds the
 * matching sources and formats the result. The returned page and policy belong together, because
 * the nonces in one match only the other. insertPolicyElement() is a separate step that writes a
 * finished policy into a page. The only state kept between calls is the random engine of each
 * thread.
 */
#include "core/content_policy.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace moravel {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isSpace(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !isSpace(text[end])) ++end;
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Finds a directive by name, or appends an empty one. The reference points into the vector, so
// appending another directive may invalidate it.
PolicyDirective& directive(std::vector<PolicyDirective>& directives, std::string_view name) {
  for (PolicyDirective& d : directives) {
    if (d.name == name) return d;
  }
  return directives.emplace_back(PolicyDirective{std::string(name), {}});
}

void addSource(PolicyDirective& d, std::string source) {
  if (std::find(d.sources.begin(), d.sources.end(), source) == d.sources.end()) {
    d.sources.push_back(std::move(source));
  }
}

// Replaces every placeholder in `html` by its own fresh nonce; returns the nonce sources.
std::vector<std::string> replaceNonces(std::string& html, std::string_view placeholder,
                                       const NonceSource& nonce) {
  std::vector<std::string> sources;
  for (std::size_t at = html.find(placeholder); at != std::string::npos;
       at = html.find(placeholder, at)) {
    const std::string value = std::to_string(nonce());
    html.replace(at, placeholder.size(), value);
    // Resumes behind the inserted number, so replaced text is not searched again.
    at += value.size();
    sources.push_back("'nonce-" + value + "'");
  }
  return sources;
}

// New sources go behind the configured ones, and addSource drops repeats. A directive created here
// takes the place of default-src for its kind of resource, so 'self' is added to keep the page's
// own files allowed.
void completeDirective(std::vector<PolicyDirective>& directives, std::string_view name,
                       const std::vector<std::string>& nonces,
                       std::span<const std::string_view> digests) {
  PolicyDirective& d = directive(directives, name);
  for (const std::string& n : nonces) addSource(d, n);
  addSource(d, "'self'");
  // Browsers that know hashes and nonces ignore 'unsafe-inline' for scripts once the list holds
  // one, so an inline script then needs a digest or nonce of its own.
  for (std::string_view digest : digests) addSource(d, std::string(digest));
}

std::string escapeAttribute(std::string_view text) {
  std::string out;
  // Each input character is looked at once, so the '&' of an inserted entity is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Position just after the opening tag `<name ...>` (case-insensitive), or npos.
std::size_t afterOpeningTag(std::string_view html, std::string_view name) {
  // The lower-case copy has the same length as the input, so positions found in it are valid in
  // the original.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string open = "<" + std::string(name);
  for (std::size_t at = lower.find(open); at != std::string::npos; at = lower.find(open, at + 1)) {
    const std::size_t next = at + open.size();
    // The character behind the name must end it, so a search for "head" passes over "<header>".
    if (next < lower.size() && (lower[next] == '>' || isSpace(lower[next]) || lower[next] == '/')) {
      const std::size_t close = lower.find('>', next);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
  }
  return std::string::npos;
}

std::uint64_t randomNonce() {
  // One engine per thread, seeded on that thread's first call, so concurrent calls need no lock.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

}  // namespace

std::vector<PolicyDirective> parsePolicy(std::string_view text) {
  std::vector<PolicyDirective> directives;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    auto words = splitWords(text.substr(at, end - at));
    // Empty segments, such as the one behind a trailing ';', hold no words and add no directive.
    if (!words.empty()) {
      PolicyDirective d{words.front(), {words.begin() + 1, words.end()}};
      directives.push_back(std::move(d));
    }
    at = end + 1;
  }
  return directives;
}

std::string formatPolicy(const std::vector<PolicyDirective>& directives) {
  std::string out;
  for (const PolicyDirective& d : directives) {
    // An empty `out` marks the first directive, so the separator stands only between directives:
    // two of them give "a 'self'; b 'self'".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) out += " " + s;
  }
  return out;
}

HtmlWithPolicy completeHtmlPolicy(std::string html, std::string_view configured,
                                  std::span<const std::string_view> scriptDigests,
                                  const NonceSource& nonce) {
  auto directives = parsePolicy(configured);
  const auto scriptNonces = replaceNonces(html, kScriptNoncePlaceholder, nonce);
  const auto styleNonces = replaceNonces(html, kStyleNoncePlaceholder, nonce);
  completeDirective(directives, "script-src", scriptNonces, scriptDigests);
  // Runs even when the page has no style placeholders, so style-src exists and holds 'self' in
  // every completed policy.
  completeDirective(directives, "style-src", styleNonces, {});
  return {std::move(html), formatPolicy(directives)};
}

HtmlWithPolicy completeHtmlPolicy(std::string html, std::string_view configured,
                                  std::span<const std::string_view> scriptDigests) {
  return completeHtmlPolicy(std::move(html), configured, scriptDigests, randomNonce);
}

std::string insertPolicyElement(std::string_view html, std::string_view policy) {
  const std::string element =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escapeAttribute(policy) + "\">";
  // Tries the head first, then ever earlier places for pages that leave tags out. Staying behind
  // the doctype matters, since an element in front of it would put the browser in quirks mode.
  std::size_t at = afterOpeningTag(html, "head");
  if (at == std::string::npos) at = afterOpeningTag(html, "html");
  if (at == std::string::npos) at = afterOpeningTag(html, "!doctype");
  if (at == std::string::npos) at = 0;
  std::string out(html);
  out.insert(at, element);
  return out;
}

}  // namespace moravel
