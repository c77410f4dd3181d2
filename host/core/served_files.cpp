/*
 * Prepares the embedded scripts for one run by putting setting values into the marked ones and
 * collecting the digests to go with them. servedWithSettings walks the files in key order, taking
 * build digests for unmarked scripts and computing new ones for filled scripts. The filled texts
 * are kept by key, beside the unchanged table.
 */
#include "core/served_files.h"

#include <cstdio>
#include <stdexcept>

#include "core/brotli_inflate.h"
#include "core/csp_digest.h"

namespace moravel {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains its own token is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string javaScriptStringText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslash end or bend the literal; '<' and '>' could close a script element;
    // control characters end the line.
    if (c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || byte < 0x20 ||
        byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

ServedFiles servedAsBuilt(const EmbeddedTable& table) {
  return {table, {}, {table.scriptDigests.begin(), table.scriptDigests.end()}};
}

ServedFiles servedWithSettings(const EmbeddedTable& table,
                               const std::vector<SettingValue>& values) {
  ServedFiles served{table, {}, {}};
  auto buildDigest = table.scriptDigests.begin();
  for (const EmbeddedFile& file : table.files) {
    if (!file.fillsSettings) {
      // The build digested every script it did not leave to be filled, in key order.
      if (file.key.ends_with(".js") && buildDigest != table.scriptDigests.end()) {
        served.scriptDigests.emplace_back(*buildDigest++);
      }
      continue;
    }
    auto plain = brotliInflate(file.stored, file.plainSize);
    if (!plain) throw std::runtime_error("embedded file " + std::string(file.key) + " is damaged");
    for (const SettingValue& v : values) replaceAll(*plain, v.token, javaScriptStringText(v.value));
    // Digested after the last replacement, since a digest must cover the final text, and before
    // the text is moved into the map.
    served.scriptDigests.push_back(cspSha256(*plain));
    served.filled.emplace(std::string(file.key), std::move(*plain));
  }
  return served;
}

}  // namespace moravel
