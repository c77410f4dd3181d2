/*
 * Assembles the program's identity, window settings and content policy from values fixed at build
 * time. buildSettings() gathers the build constants, and makeConfig() joins a BuildSettings value
 * with literals and has configuredPolicy() write the policy text. The functions keep no state, so
 * a caller can pass settings with another server address and get a policy that matches it.
 */
#include "core/config.h"

#include <algorithm>

#include "build_settings.h"
#include "core/content_policy.h"

namespace moravel {
namespace {

// Drops empty and repeated sources and keeps the order of first appearance, so {"'self'",
// "'self'", ""} becomes {"'self'"}.
void keepFirstOfEach(std::vector<std::string>& sources) {
  std::vector<std::string> kept;
  for (std::string& source : sources) {
    if (!source.empty() && std::find(kept.begin(), kept.end(), source) == kept.end()) {
      kept.push_back(std::move(source));
    }
  }
  sources = std::move(kept);
}

}  // namespace

BuildSettings buildSettings() {
  return BuildSettings{
      .serverUrl = kBuildServerUrl,
      .stunUrl = kBuildStunUrl,
      .iconFontOrigin = kBuildIconFontOrigin,
      .fontCssOrigin = kBuildFontCssOrigin,
      .fontFilesOrigin = kBuildFontFilesOrigin,
      .scriptOrigin = kBuildScriptOrigin,
      .authors = kBuildAuthors,
  };
}

std::string originOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

// The scheme is matched in lower case only. Other input comes back unchanged, and in connect-src
// keepFirstOfEach then removes it as a repeat of the server.
std::string webSocketTwin(std::string_view origin) {
  if (origin.starts_with("https://")) return "wss://" + std::string(origin.substr(8));
  if (origin.starts_with("http://")) return "ws://" + std::string(origin.substr(7));
  return std::string(origin);
}

std::string configuredPolicy(const BuildSettings& s) {
  const std::string server = originOf(s.serverUrl);
  std::vector<PolicyDirective> directives = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", server, webSocketTwin(server)}},
      {"script-src", {"'self'", "'unsafe-inline'", s.scriptOrigin}},
      {"style-src", {"'self'", "'unsafe-inline'", s.iconFontOrigin, s.fontCssOrigin}},
      {"font-src", {"'self'", s.iconFontOrigin, s.fontFilesOrigin}},
      {"img-src", {"'self'", "data:"}},
  };
  // The origins default to 'self' (embedded files): each source is named once.
  for (PolicyDirective& d : directives) keepFirstOfEach(d.sources);
  return formatPolicy(directives);
}

Config makeConfig(const BuildSettings& settings) {
  Config config;
  config.identity = Identity{
      .productName = "Moravel",
      .version = "0.1.0",
      .identifier = "com.moravel.app",
      .packageName = "moravel",
      .description = "Moravel A Communication App",
      .authors = settings.authors,
  };
  config.window = WindowConfig{
      .label = "main",
      .startPage = "index.html",
      .title = "Moravel",
      .width = 900,
      .height = 750,
      .minWidth = 720,
      .minHeight = 560,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
  };
  config.contentPolicy = configuredPolicy(settings);
  return config;
}

}  // namespace moravel
