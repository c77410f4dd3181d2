#pragma once
// Page-to-native calls: app commands ("greet") and the plugin commands behind the permission
// table. Stateless; every answer is a JSON value or an error text for the page's promise.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/permissions.h"

namespace moravel {

struct CallReply {
  bool ok;
  nlohmann::json value;  // when ok
  std::string error;     // when not ok

  static CallReply success(nlohmann::json v) { return {true, std::move(v), {}}; }
  static CallReply failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

struct WindowState {
  int innerWidth;
  int innerHeight;
  int outerWidth;
  int outerHeight;
  double scaleFactor;
  std::string title;
  bool visible;
  bool minimized;
  bool maximized;
  bool focused;
};

// What the commands reach outside the dispatcher: the window and the operating system.
class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;
  virtual WindowState windowState() const = 0;
  virtual bool openUrl(const std::string& url) = 0;
  virtual bool openPath(const std::string& path) = 0;
  virtual bool revealItemInDir(const std::string& path) = 0;
  // Marks the window as wanting the user (the taskbar's urgency hint) until it is activated.
  virtual void requestAttention() = 0;
};

struct CallSite {
  std::string windowLabel;
  bool localOrigin;  // the calling page is of the host's own origin
};

CallReply dispatchCall(std::string_view command, const nlohmann::json& args, const CallSite& site,
                       const PermissionTable& permissions, const Identity& identity,
                       HostEnvironment& environment);

std::string greeting(std::string_view name);

}  // namespace moravel
