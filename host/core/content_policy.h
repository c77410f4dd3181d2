#pragma once
// The page's content policy: the configured directives, completed per HTML answer with the
// served scripts' digests and fresh nonces for any nonce placeholders in the page.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

inline constexpr std::string_view kScriptNoncePlaceholder = "__MORAVEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MORAVEL_STYLE_NONCE__";

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<PolicyDirective> parsePolicy(std::string_view text);
std::string formatPolicy(const std::vector<PolicyDirective>& directives);

struct HtmlWithPolicy {
  std::string html;    // placeholders replaced by their nonces
  std::string policy;  // the effective policy text for this answer
};

using NonceSource = std::function<std::uint64_t()>;

// Completes `configured` for one HTML page: "script-src" gains a 'nonce-N' per script-nonce
// placeholder (each replaced by N in the page), 'self' if missing, then the script digests;
// "style-src" the same with style-nonce placeholders (there are no style digests).
HtmlWithPolicy completeHtmlPolicy(std::string html, std::string_view configured,
                                  std::span<const std::string_view> scriptDigests,
                                  const NonceSource& nonce);
HtmlWithPolicy completeHtmlPolicy(std::string html, std::string_view configured,
                                  std::span<const std::string_view> scriptDigests);

// The policy as the first element of the page's head, for web views that cannot send it as a
// response header. The policy text is attribute-escaped.
std::string insertPolicyElement(std::string_view html, std::string_view policy);

}  // namespace moravel
