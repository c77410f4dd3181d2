#pragma once
// Everything the program decides about itself, fixed when it is built.
#include <string>
#include <string_view>

namespace moravel {

struct Identity {
  std::string productName;
  std::string version;
  std::string identifier;
  std::string packageName;
  std::string description;
  std::string authors;
};

struct WindowConfig {
  std::string label;
  std::string startPage;  // a page of the embedded files
  std::string title;
  int width;  // inner area, device-independent pixels
  int height;
  int minWidth;  // the smallest size the page's layout still works at
  int minHeight;
  bool resizable;
  bool maximizable;
  bool minimizable;
};

// The build's settings (CMake cache variables).
struct BuildSettings {
  std::string serverUrl;  // the defaults of the run-time choice (server_choice.h)
  std::string stunUrl;
  std::string iconFontOrigin;  // the policy's origins of the fonts and scripts; 'self' by default
  std::string fontCssOrigin;
  std::string fontFilesOrigin;
  std::string scriptOrigin;
  std::string authors;
};

struct Config {
  Identity identity;
  WindowConfig window;
  std::string contentPolicy;  // the configured six directives
};

BuildSettings buildSettings();
Config makeConfig(const BuildSettings& settings);

// "scheme://host[:port]" of a URL; the input when it has no "://".
std::string originOf(std::string_view url);
// The WebSocket origin on the same host: http -> ws, https -> wss.
std::string webSocketTwin(std::string_view origin);

std::string configuredPolicy(const BuildSettings& settings);

}  // namespace moravel
