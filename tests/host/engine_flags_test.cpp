/*
 * Checks how the host adds its own switches to an engine flag string that may already hold some.
 * Each result is split into words and counted by prefix, so the tests catch a switch that is lost
 * as well as one that is repeated.
 */
#include "shell/engine_flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace moravel {
namespace {

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

int count(const std::vector<std::string>& ws, std::string_view prefix) {
  int n = 0;
  for (const auto& w : ws) n += w.starts_with(prefix) ? 1 : 0;
  return n;
}

TEST(EngineFlags, BackgroundThrottlingIsOffWhateverTheEnvironmentSays) {
  // In the last case the features list is empty and one switch is already there: no stray comma
  // may appear and the switch must not be added again.
  const std::pair<std::string, std::string> cases[] = {
      {"", "--disable-features=IntensiveWakeUpThrottling"},
      // the engine keeps one --disable-features: the caller's features must survive
      {"--disable-features=WebRtcHideLocalIpsWithMdns",
       "--disable-features=WebRtcHideLocalIpsWithMdns,IntensiveWakeUpThrottling"},
      {"--foo --disable-features= --disable-renderer-backgrounding",
       "--disable-features=IntensiveWakeUpThrottling"},
  };
  for (const auto& [existing, features] : cases) {
    const auto ws = words(engineFlagsWithHostSwitches(existing));
    EXPECT_EQ(count(ws, "--disable-features"), 1) << existing;
    EXPECT_EQ(count(ws, features), 1) << existing;
    for (const char* flag :
         {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
          "--disable-backgrounding-occluded-windows"}) {
      EXPECT_EQ(count(ws, flag), 1) << existing << " " << flag;
    }
  }
  EXPECT_EQ(count(words(engineFlagsWithHostSwitches("--foo")), "--foo"), 1);
}

}  // namespace
}  // namespace moravel
