/*
 * Decides whether a window may call a plugin command by scanning a flat list of grants. The
 * constant arrays hold the command keys, the sets wrap them as views under an identifier, and
 * grantSets expands sets into one owned grant per command. PermissionTable::allows then compares
 * the command exactly and the window label through the glob matcher. There are no denying entries:
 * a command that no grant names is refused, so access widens only by adding grants.
 */
#include "core/permissions.h"

#include <array>

namespace moravel {
namespace {

using namespace std::string_view_literals;

constexpr std::array kPath = {"plugin:path|resolve_directory"sv, "plugin:path|resolve"sv,
                              "plugin:path|normalize"sv,         "plugin:path|join"sv,
                              "plugin:path|dirname"sv,           "plugin:path|extname"sv,
                              "plugin:path|basename"sv,          "plugin:path|is_absolute"sv};
constexpr std::array kEvent = {"plugin:event|listen"sv, "plugin:event|unlisten"sv,
                               "plugin:event|emit"sv, "plugin:event|emit_to"sv};
constexpr std::array kWindow = {"plugin:window|get_all_windows"sv,
                                "plugin:window|scale_factor"sv,
                                "plugin:window|inner_position"sv,
                                "plugin:window|outer_position"sv,
                                "plugin:window|inner_size"sv,
                                "plugin:window|outer_size"sv,
                                "plugin:window|is_fullscreen"sv,
                                "plugin:window|is_minimized"sv,
                                "plugin:window|is_maximized"sv,
                                "plugin:window|is_focused"sv,
                                "plugin:window|is_decorated"sv,
                                "plugin:window|is_resizable"sv,
                                "plugin:window|is_maximizable"sv,
                                "plugin:window|is_minimizable"sv,
                                "plugin:window|is_closable"sv,
                                "plugin:window|is_visible"sv,
                                "plugin:window|title"sv,
                                "plugin:window|current_monitor"sv,
                                "plugin:window|primary_monitor"sv,
                                "plugin:window|monitor_from_point"sv,
                                "plugin:window|available_monitors"sv,
                                "plugin:window|cursor_position"sv,
                                "plugin:window|theme"sv,
                                "plugin:window|internal_toggle_maximize"sv};
constexpr std::array kWebview = {
    "plugin:webview|get_all_webviews"sv, "plugin:webview|webview_position"sv,
    "plugin:webview|webview_size"sv, "plugin:webview|internal_toggle_devtools"sv};
constexpr std::array kApp = {"plugin:app|name"sv,           "plugin:app|version"sv,
                             "plugin:app|identifier"sv,     "plugin:app|bundle_type"sv,
                             "plugin:app|shell_version"sv,  "plugin:app|register_listener"sv,
                             "plugin:app|remove_listener"sv};
constexpr std::array kImage = {"plugin:image|new"sv, "plugin:image|from_bytes"sv,
                               "plugin:image|from_path"sv, "plugin:image|rgba"sv,
                               "plugin:image|size"sv};
constexpr std::array kResources = {"plugin:resources|close"sv};
constexpr std::array kMenu = {"plugin:menu|new"sv,         "plugin:menu|append"sv,
                              "plugin:menu|prepend"sv,     "plugin:menu|insert"sv,
                              "plugin:menu|remove"sv,      "plugin:menu|remove_at"sv,
                              "plugin:menu|items"sv,       "plugin:menu|get"sv,
                              "plugin:menu|popup"sv,       "plugin:menu|text"sv,
                              "plugin:menu|set_text"sv,    "plugin:menu|is_enabled"sv,
                              "plugin:menu|set_enabled"sv, "plugin:menu|is_checked"sv,
                              "plugin:menu|set_checked"sv, "plugin:menu|set_accelerator"sv,
                              "plugin:menu|set_icon"sv};
constexpr std::array kTray = {"plugin:tray|get_by_id"sv,   "plugin:tray|remove_by_id"sv,
                              "plugin:tray|set_icon"sv,    "plugin:tray|set_menu"sv,
                              "plugin:tray|set_tooltip"sv, "plugin:tray|set_title"sv,
                              "plugin:tray|set_visible"sv};
constexpr std::array kOpener = {"plugin:opener|open_url"sv, "plugin:opener|reveal_item_in_dir"sv};

// The sets hold spans into the constant arrays above, which live as long as the program, so the
// views stay valid. The size is written out: a tenth set needs the 9 raised.
const std::array<PermissionSet, 9> kCoreDefaults = {{
    {"core:path:default", kPath},
    {"core:event:default", kEvent},
    {"core:window:default", kWindow},
    {"core:webview:default", kWebview},
    {"core:app:default", kApp},
    {"core:image:default", kImage},
    {"core:resources:default", kResources},
    {"core:menu:default", kMenu},
    {"core:tray:default", kTray},
}};

// Kept out of kCoreDefaults, so defaultPermissionTable, which expands just that array, does not
// grant these commands.
const PermissionSet kOpenerDefault{"opener:default", kOpener};

}  // namespace

// Matches the whole label, not a part of it. Each '*' first takes no characters and the latest one
// grows by one when the text after it fails. With "a*c" and "abcc", the star grows over "b", the
// first 'c' matches but a character is left, so it grows again to "bc" and the last 'c' completes
// the match.
bool matchesWindowPattern(std::string_view pattern, std::string_view label) {
  // Iterative glob with '*' only; remembers the last star to backtrack to.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the literal comparison so that a '*' in the pattern stays a wildcard even when
    // the label has a '*' at this place.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Going back to the latest star is enough: whatever an earlier star could take, the later
      // one can take as well.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // An empty label gets here without entering the main loop, so it matches just an empty pattern
  // or one made of stars.
  return p == pattern.size();
}

bool PermissionTable::allows(std::string_view command, std::string_view windowLabel,
                             bool localOrigin) const {
  for (const PermissionGrant& grant : grants) {
    // All three conditions must hold within the same grant; two grants that each meet a part do
    // not add up.
    if (grant.command == command && matchesWindowPattern(grant.windowPattern, windowLabel) &&
        (localOrigin || !grant.localOriginOnly)) {
      return true;
    }
  }
  return false;
}

std::span<const PermissionSet> coreDefaultSets() {
  return kCoreDefaults;
}

const PermissionSet& openerDefaultSet() {
  return kOpenerDefault;
}

// The strings are copied, so the table does not depend on the lifetime of `sets` or
// `windowPattern`. A command in two sets gives two grants, which changes nothing in what allows
// answers.
PermissionTable grantSets(std::span<const PermissionSet> sets, std::string_view windowPattern) {
  PermissionTable table;
  for (const PermissionSet& set : sets) {
    for (std::string_view command : set.commands) {
      table.grants.push_back({std::string(command), std::string(windowPattern), true});
    }
  }
  return table;
}

PermissionTable defaultPermissionTable() {
  PermissionTable table = grantSets(coreDefaultSets(), "main");
  // Added singly because kWindow does not hold this command. "main" has no star, so a window
  // labelled "main2" gets nothing from this table.
  table.grants.push_back({"plugin:window|request_user_attention", "main", true});
  return table;
}

}  // namespace moravel
