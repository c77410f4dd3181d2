#pragma once
// The embedded files as this run serves them: scripts that hold a setting token get the value
// chosen at start, and the content policy's digests are those of the texts actually served.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded_table.h"

namespace moravel {

// The tokens the client script carries in place of its settings.
inline constexpr std::string_view kServerUrlToken = "__MORAVEL_SERVER_URL__";
inline constexpr std::string_view kStunUrlToken = "__MORAVEL_STUN_URL__";

struct SettingValue {
  std::string_view token;
  std::string value;
};

struct ServedFiles {
  EmbeddedTable table;
  std::map<std::string, std::string, std::less<>> filled;  // key -> plain text as served
  std::vector<std::string> scriptDigests;                  // every served script, in key order
};

// The table as built: nothing filled in.
ServedFiles servedAsBuilt(const EmbeddedTable& table);

// Fills `values` into the scripts the build marked; each value is escaped for a JavaScript
// string literal. Throws when a marked entry does not decompress.
ServedFiles servedWithSettings(const EmbeddedTable& table, const std::vector<SettingValue>& values);

// `text` escaped to stand inside a single- or double-quoted JavaScript string.
std::string javaScriptStringText(std::string_view text);

}  // namespace moravel
