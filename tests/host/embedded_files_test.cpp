/*
 * Checks the web files built into the program against the files they were made from, then checks
 * what is served from them. The first tests unpack the entries, compare them with their sources,
 * apart from the cut-down icon font, and count them, so a stale, missing or surplus file shows up.
 * The later ones put server addresses into the table through servedFor, request files with
 * answerRequest and compare digests and policy with the bytes handed out. The source tree and
 * node_modules must be present at run time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <variant>

#include "build_settings.h"
#include "core/brotli_inflate.h"
#include "core/config.h"
#include "core/content_policy.h"
#include "core/served_files.h"
#include "core/web_answer.h"
#include "fixture_table.h"

namespace moravel {
namespace {

namespace fs = std::filesystem;
const fs::path kRoot = MORAVEL_SOURCE_DIR;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kIconFont = "/fonts/fontawesome/webfonts/fa-solid-900.woff2";
// Built from kRoot, so it must stay below it: objects like these in one file are initialised in
// the order of their definitions.
const fs::path kIconPackage = kRoot / "node_modules/@fortawesome/fontawesome-free";

// The fonts' files other than the icon font, which is cut down to the page's icons.
std::optional<fs::path> fontSource(std::string_view key) {
  const std::pair<std::string_view, fs::path> folders[] = {
      {"/fonts/fontawesome/", kIconPackage},
      {"/fonts/montserrat/", kRoot / "node_modules/@fontsource/montserrat"},
  };
  for (const auto& [prefix, folder] : folders) {
    if (key.starts_with(prefix)) return folder / std::string(key.substr(prefix.size()));
  }
  return std::nullopt;
}

// What the table holds for `key`: the source file as it is (settings are filled in at start).
std::string expectedBytes(std::string_view key) {
  if (key == "/socket.io.min.js") {
    return readFile(kRoot / "node_modules/socket.io-client/dist/socket.io.min.js");
  }
  if (const auto font = fontSource(key)) return readFile(*font);
  // The leading slash is dropped because joining an absolute path would discard kRoot:
  // /js/settings.js becomes src/js/settings.js.
  return readFile(kRoot / "src" / fs::path(std::string(key.substr(1))));
}

TEST(EmbeddedFiles, EveryEntryDecompressesToItsSourceBytes) {
  const EmbeddedTable table = embeddedWebFiles();
  ASSERT_FALSE(table.files.empty());
  for (const EmbeddedFile& file : table.files) {
    SCOPED_TRACE(std::string(file.key));
    // The icon font has to unpack like the rest, though its bytes are not compared with a source
    // here.
    const auto plain = brotliInflate(file.stored, file.plainSize);
    ASSERT_TRUE(plain.has_value());
    if (file.key == kIconFont) continue;  // below
    const std::string expected = expectedBytes(file.key);
    // Compared whole, reported short: the files are tens of kilobytes.
    EXPECT_TRUE(*plain == expected) << "embedded " << plain->size() << " bytes, source "
                                    << expected.size() << " bytes; rebuild after a change";
    // Font files are compressed already; every text file shrinks.
    if (!file.key.ends_with(".woff2")) {
      EXPECT_LT(file.stored.size(), file.plainSize);
    }
  }
}

TEST(EmbeddedFiles, IconFontIsAWoff2NoLargerThanThePackagesSolidFont) {
  const EmbeddedFile* file = embeddedWebFiles().find(kIconFont);
  ASSERT_NE(file, nullptr);
  const auto plain = brotliInflate(file->stored, file->plainSize);
  ASSERT_TRUE(plain.has_value());
  // The four signature bytes with which a WOFF2 file starts.
  EXPECT_TRUE(plain->starts_with("wOF2"));
  EXPECT_LE(plain->size(), fs::file_size(kIconPackage / "webfonts/fa-solid-900.woff2"));
}

TEST(EmbeddedFiles, HoldsEveryFileUnderSrcTheSocketIoClientAndTheFonts) {
  const EmbeddedTable table = embeddedWebFiles();
  std::size_t sourceFiles = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kRoot / "src")) {
    // Notes for developers beside the modules are not part of the page.
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    ++sourceFiles;
    // The generic form has forward slashes whatever the platform, as the keys do.
    const std::string key = "/" + fs::relative(entry.path(), kRoot / "src").generic_string();
    EXPECT_NE(table.find(key), nullptr) << key;
  }
  EXPECT_NE(table.find("/socket.io.min.js"), nullptr);
  const std::string fonts[] = {
      "/fonts/fontawesome/css/fontawesome.min.css",
      "/fonts/fontawesome/css/solid.min.css",
      std::string(kIconFont),
  };
  for (const std::string& key : fonts) EXPECT_NE(table.find(key), nullptr) << key;
  std::size_t faces = 0;
  for (const char* weight : {"400", "500", "600", "700"}) {
    const std::string css = std::string("/fonts/montserrat/latin-") + weight + ".css";
    const std::string face =
        std::string("/fonts/montserrat/files/montserrat-latin-") + weight + "-normal.woff2";
    EXPECT_NE(table.find(css), nullptr) << css;
    EXPECT_NE(table.find(face), nullptr) << face;
    faces += 2;
  }
  // The lookups above catch missing files; the total catches extra ones. It adds 1 for the
  // Socket.IO client, 3 for the icon files and 8 for four weights with a style sheet and a font
  // each.
  EXPECT_EQ(table.files.size(), sourceFiles + 1 + std::size(fonts) + faces);
  // Keys are matched with regard to case.
  EXPECT_EQ(table.find("/Socket.io.min.js"), nullptr);
}

// Gives the table with both tokens replaced, so a test sees the scripts as a page would load them.
ServedFiles servedFor(const std::string& server, const std::string& stun) {
  return servedWithSettings(embeddedWebFiles(), {{kServerUrlToken, server}, {kStunUrlToken, stun}});
}

TEST(EmbeddedFiles, DigestsAreThoseOfTheServedScripts) {
  const ServedFiles served = servedFor("https://chat.example.org:8443", "stun:stun.example.org");
  std::vector<std::string> expected;
  std::size_t filled = 0;
  for (const EmbeddedFile& file : served.table.files) {
    if (!file.key.ends_with(".js")) continue;
    auto answer = answerRequest(served, file.key, "script-src 'self'");
    ASSERT_TRUE(std::holds_alternative<WebAnswer>(answer));
    const WebAnswer& script = std::get<WebAnswer>(answer);
    EXPECT_EQ(script.mediaType, "text/javascript");
    EXPECT_FALSE(script.policy.has_value());
    EXPECT_EQ(script.body.find("__MORAVEL_"), std::string::npos) << file.key;
    expected.push_back(test::cspSha256(script.body));
    if (file.fillsSettings) ++filled;
  }
  EXPECT_EQ(filled, 1u) << "the settings script";
  // The built table lacks the digest of the settings script, whose text depends on the chosen
  // addresses; servedWithSettings supplies it.
  EXPECT_EQ(served.table.scriptDigests.size(), expected.size() - filled);
  ASSERT_EQ(served.scriptDigests.size(), expected.size());
  // Position matters too: the digests follow the order of the scripts in the table.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(served.scriptDigests[i], expected[i]);
    // 8 characters for the opening quote and sha256-, 44 for the Base64 of 32 bytes, 1 for the
    // closing quote.
    EXPECT_EQ(served.scriptDigests[i].size(), 53u);
  }
}

TEST(EmbeddedFiles, TheSettingsScriptCarriesTheChosenServers) {
  const ServedFiles served = servedFor("https://chat.example.org:8443", "stun:stun.example.org");
  auto answer = answerRequest(served, "/js/settings.js", "");
  ASSERT_TRUE(std::holds_alternative<WebAnswer>(answer));
  const std::string& text = std::get<WebAnswer>(answer).body;
  EXPECT_NE(text.find("SERVER_URL = 'https://chat.example.org:8443';"), std::string::npos) << text;
  EXPECT_NE(text.find("STUN_URL = 'stun:stun.example.org';"), std::string::npos) << text;
}

TEST(EmbeddedFiles, EntryPagePolicyEndsWithTheScriptDigests) {
  const ServedFiles served = servedFor(kBuildServerUrl, kBuildStunUrl);
  const std::string configured = makeConfig(buildSettings()).contentPolicy;
  auto answer = answerRequest(served, "/", configured);
  ASSERT_TRUE(std::holds_alternative<WebAnswer>(answer));
  const WebAnswer& page = std::get<WebAnswer>(answer);
  ASSERT_TRUE(page.policy.has_value());
  const auto directives = parsePolicy(*page.policy);
  ASSERT_EQ(directives.size(), 6u);
  const auto& script = directives[2];
  ASSERT_EQ(script.name, "script-src");
  const auto& digests = served.scriptDigests;
  // Without this check the iterator below could land before the start of the sources.
  ASSERT_GE(script.sources.size(), digests.size());
  // Digests of a page's own inline scripts come after the served ones, so a match at the very end
  // also requires that the entry page has none.
  EXPECT_TRUE(std::equal(digests.begin(), digests.end(), script.sources.end() - digests.size()));
  EXPECT_NE(page.body.find("<meta http-equiv=\"Content-Security-Policy\""), std::string::npos);
}

}  // namespace
}  // namespace moravel
