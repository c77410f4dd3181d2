/*
 * Builds the web engine's switch string: what the environment already holds is split into words,
 * the host's feature goes into its disable list, host switches not yet present are appended, and
 * the words are joined again. applyEngineFlags runs the variable through this and writes it back,
 * so switches set from outside stay in force.
 */
#include "shell/engine_flags.h"

#include <QByteArray>
#include <QtGlobal>
#include <sstream>
#include <vector>

namespace moravel {
namespace {

// The page is the application, not a background tab: a minimised, hidden or covered window
// must keep its timers and transfers at full speed.
constexpr std::string_view kHostSwitches[] = {
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
};
constexpr std::string_view kHostDisabledFeatures = "IntensiveWakeUpThrottling";
constexpr std::string_view kDisableFeatures = "--disable-features=";

}  // namespace

std::string engineFlagsWithHostSwitches(std::string_view existing) {
  std::vector<std::string> words;
  std::istringstream in{std::string(existing)};
  for (std::string word; in >> word;) words.push_back(word);

  bool merged = false;
  for (std::string& word : words) {
    if (word.starts_with(kDisableFeatures)) {
      // A bare `--disable-features=` takes the name directly, while `--disable-features=A` becomes
      // `--disable-features=A,IntensiveWakeUpThrottling`. Every such word is extended, so the last
      // one, which counts, has it too.
      if (word.size() > kDisableFeatures.size()) word += ",";
      word += kHostDisabledFeatures;
      merged = true;
    }
  }
  if (!merged) words.push_back(std::string(kDisableFeatures) + std::string(kHostDisabledFeatures));
  for (std::string_view flag : kHostSwitches) {
    bool present = false;
    for (const std::string& word : words) present = present || word == flag;
    if (!present) words.emplace_back(flag);
  }

  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void applyEngineFlags() {
  const QByteArray existing = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string flags = engineFlagsWithHostSwitches(existing.toStdString());
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
}

}  // namespace moravel
