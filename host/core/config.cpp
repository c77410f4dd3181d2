#include "core/config.h"

#include "build_settings.h"

namespace moravel {

BuildSettings buildSettings() {
  return BuildSettings{
      .serverUrl = kBuildServerUrl,
      .iconCdnOrigin = kBuildIconCdnOrigin,
      .fontCssOrigin = kBuildFontCssOrigin,
      .fontFilesOrigin = kBuildFontFilesOrigin,
      .scriptCdnOrigin = kBuildScriptCdnOrigin,
      .authors = kBuildAuthors,
  };
}

std::string originOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const auto end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

std::string webSocketTwin(std::string_view origin) {
  if (origin.starts_with("https://")) return "wss://" + std::string(origin.substr(8));
  if (origin.starts_with("http://")) return "ws://" + std::string(origin.substr(7));
  return std::string(origin);
}

std::string configuredPolicy(const BuildSettings& s) {
  const std::string server = originOf(s.serverUrl);
  return "default-src 'self'; "
         "connect-src 'self' " +
         server + " " + webSocketTwin(server) +
         "; "
         "script-src 'self' 'unsafe-inline' " +
         s.scriptCdnOrigin +
         "; "
         "style-src 'self' 'unsafe-inline' " +
         s.iconCdnOrigin + " " + s.fontCssOrigin +
         "; "
         "font-src 'self' " +
         s.iconCdnOrigin + " " + s.fontFilesOrigin +
         "; "
         "img-src 'self' data:";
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
