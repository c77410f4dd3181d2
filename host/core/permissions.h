#pragma once
// Which plugin commands a page may call: a command key ("plugin:window|inner_size") is allowed
// when a grant names it for a matching window label and, for local-only grants, the page is
// of the host's own origin.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

struct PermissionSet {
  std::string_view identifier;                 // "core:window:default"
  std::span<const std::string_view> commands;  // "plugin:window|inner_size", ...
};

struct PermissionGrant {
  std::string command;
  std::string windowPattern;  // "*" matches any run of characters
  bool localOriginOnly;
};

struct PermissionTable {
  std::vector<PermissionGrant> grants;

  bool allows(std::string_view command, std::string_view windowLabel, bool localOrigin) const;
};

// The nine core default sets.
std::span<const PermissionSet> coreDefaultSets();
// The link opener's default set; defined, but granted to no window.
const PermissionSet& openerDefaultSet();

// Grants every command of `sets` to windows matching `windowPattern`, local origin only.
PermissionTable grantSets(std::span<const PermissionSet> sets, std::string_view windowPattern);

// The table the program runs with: the core default sets for the window "main", and the
// urgency hint the page asks for on an invitation.
PermissionTable defaultPermissionTable();

bool matchesWindowPattern(std::string_view pattern, std::string_view label);

}  // namespace moravel
