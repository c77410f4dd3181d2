/*
 * Routes a named call to its handler and packs the outcome as a CallReply. A name without the
 * plugin prefix goes to appCommand(); any other must pass the permission table before
 * pluginCommand() sees it. Both handlers return nullopt for a name they do not know, which
 * dispatchCall() turns into a not-found reply. Answers are drawn from the arguments, the Identity
 * values or the HostEnvironment, and nothing is remembered here between calls.
 */
#include "core/dispatcher.h"

#include <optional>

namespace moravel {
namespace {

using nlohmann::json;

constexpr std::string_view kPluginPrefix = "plugin:";

CallReply notFound(std::string_view command) {
  return CallReply::failure("Command " + std::string(command) + " not found");
}

// Reads a string argument; the reader's own reason goes into the refusal.
std::optional<std::string> stringArgument(const json& args, const char* name,
                                          std::string_view command, std::string& error) {
  // at() throws when the key is missing or `args` is not an object, and get() throws when the
  // value is not a string. Both are json exceptions, so one handler covers them.
  try {
    return args.at(name).get<std::string>();
  } catch (const json::exception& e) {
    error = "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
            "`: " + e.what();
    return std::nullopt;
  }
}

// An empty optional means the command is unknown here; bad arguments to a known command give a
// failure reply instead.
std::optional<CallReply> appCommand(std::string_view command, const json& args) {
  if (command != "greet") return std::nullopt;
  std::string error;
  auto name = stringArgument(args, "name", command, error);
  if (!name) return CallReply::failure(error);
  return CallReply::success(greeting(*name));
}

std::optional<CallReply> pluginCommand(std::string_view command, const json& args,
                                       const Identity& identity, HostEnvironment& environment) {
  if (command == "plugin:app|name") return CallReply::success(identity.productName);
  if (command == "plugin:app|version") return CallReply::success(identity.version);
  if (command == "plugin:app|identifier") return CallReply::success(identity.identifier);
  if (command.starts_with("plugin:window|")) {
    // One snapshot serves the whole call, so a width and height pair comes from the same reading.
    const WindowState w = environment.windowState();
    if (command == "plugin:window|inner_size") {
      return CallReply::success(json{{"width", w.innerWidth}, {"height", w.innerHeight}});
    }
    if (command == "plugin:window|outer_size") {
      return CallReply::success(json{{"width", w.outerWidth}, {"height", w.outerHeight}});
    }
    if (command == "plugin:window|scale_factor") return CallReply::success(w.scaleFactor);
    if (command == "plugin:window|title") return CallReply::success(w.title);
    if (command == "plugin:window|is_visible") return CallReply::success(w.visible);
    if (command == "plugin:window|is_minimized") return CallReply::success(w.minimized);
    if (command == "plugin:window|is_maximized") return CallReply::success(w.maximized);
    if (command == "plugin:window|is_focused") return CallReply::success(w.focused);
    if (command == "plugin:window|request_user_attention") {
      environment.requestAttention();
      // Null is the value of a command that has no result; `ok` still marks the reply as a
      // success.
      return CallReply::success(nullptr);
    }
    return std::nullopt;
  }
  if (command.starts_with("plugin:opener|")) {
    const char* key = command == "plugin:opener|open_url" ? "url" : "path";
    std::string error;
    auto target = stringArgument(args, key, command, error);
    if (!target) return CallReply::failure(error);
    bool done = false;
    if (command == "plugin:opener|open_url") {
      done = environment.openUrl(*target);
    } else if (command == "plugin:opener|open_path") {
      done = environment.openPath(*target);
    } else if (command == "plugin:opener|reveal_item_in_dir") {
      done = environment.revealItemInDir(*target);
    } else {
      return std::nullopt;
    }
    // The environment reports only true or false, so the message can name the target but not the
    // reason.
    if (!done) return CallReply::failure("Failed to open " + *target);
    return CallReply::success(nullptr);
  }
  // Reached by an allowed name of a plugin without a handler here, which the caller reports as not
  // found.
  return std::nullopt;
}

}  // namespace

std::string greeting(std::string_view name) {
  return "Hello, " + std::string(name) + "! You've been greeted from C++!";
}

CallReply dispatchCall(std::string_view command, const json& args, const CallSite& site,
                       const PermissionTable& permissions, const Identity& identity,
                       HostEnvironment& environment) {
  if (!command.starts_with(kPluginPrefix)) {
    if (auto reply = appCommand(command, args)) return *reply;
    return notFound(command);
  }
  // Checked before pluginCommand() so that a refused call does not reach the window or the
  // operating system. A refused name gets this text even when no handler exists for it.
  if (!permissions.allows(command, site.windowLabel, site.localOrigin)) {
    return CallReply::failure("Command " + std::string(command) + " not allowed by ACL");
  }
  if (auto reply = pluginCommand(command, args, identity, environment)) return *reply;
  return notFound(command);
}

}  // namespace moravel
