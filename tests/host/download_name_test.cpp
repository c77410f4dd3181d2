#include "core/download_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace moravel {
namespace {

struct NameCase {
  std::string suggested;
  std::string saved;
};

TEST(DownloadName, KeepsOnlyTheLastPathComponent) {
  const NameCase cases[] = {
      // plain names pass unchanged
      {"report.pdf", "report.pdf"},
      {".hidden", ".hidden"},
      {"ünïcode ✓.txt", "ünïcode ✓.txt"},
      {"name with  spaces.txt", "name with  spaces.txt"},
      // a folder part is dropped, never followed
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"a/b\\c.txt", "c.txt"},
      {"  padded.txt  ", "padded.txt"},
      // nothing usable left: a fixed name instead
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {"dir/..", "download"},
      {"   ", "download"},
      // control characters cannot reach the file system
      {std::string("a\nb\x01.txt"), "a_b_.txt"},
      {std::string("nul\0.txt", 8), "nul_.txt"},
      {"c1\u0085ctl.txt", "c1_ctl.txt"},
      // bidi overrides and invisible characters cannot disguise the extension
      {"invoice_2024\u202Efdp.exe", "invoice_2024fdp.exe"},
      {"\u2067gpj.\u2069\u200Breport.exe", "gpj.report.exe"},
      {"\uFEFFbom\u200D\u2060.txt\u200E", "bom.txt"},
      {"\u202E", "download"},
      {"\u202E padded.txt \u202C", "padded.txt"},
      // right-to-left text itself stays
      {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(safeDownloadName(c.suggested), c.saved) << c.suggested;
}

TEST(DownloadName, ShortensLongNamesKeepingTheExtensionAndWholeCharacters) {
  const std::string saved = safeDownloadName(std::string(300, 'x') + ".tar");
  EXPECT_EQ(saved.size(), kMaxNameBytes);
  EXPECT_TRUE(saved.ends_with("x.tar"));

  // 'é' is two bytes; the cut must not leave half of one behind.
  std::string accents = "a";
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(safeDownloadName(accents), accents.substr(0, kMaxNameBytes - 1));
}

TEST(DownloadName, NeverReusesATakenName) {
  std::set<std::string> existing;
  const auto taken = [&existing](const std::string& n) { return existing.contains(n); };

  EXPECT_EQ(firstFreeName("file.bin", taken), "file.bin");
  existing = {"file.bin", "file (1).bin", "file (3).bin"};
  EXPECT_EQ(firstFreeName("file.bin", taken), "file (2).bin");
  existing = {"README"};
  EXPECT_EQ(firstFreeName("README", taken), "README (1)");
  existing = {".profile"};
  EXPECT_EQ(firstFreeName(".profile", taken), ".profile (1)");
  existing = {"archive.tar.gz"};
  EXPECT_EQ(firstFreeName("archive.tar.gz", taken), "archive.tar (1).gz");

  EXPECT_EQ(firstFreeName("full.txt", [](const std::string&) { return true; }), std::nullopt);
}

}  // namespace
}  // namespace moravel
