/*
 * Follows a request path from its raw text to the answer: which table entry it selects, which
 * media type and policy go with it and which error comes back. Most cases go through answerRequest
 * with a table made by FixtureTable; resolveRequestPath and utf8Lossy are also called on their
 * own.
 */
#include "core/request_path.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/web_answer.h"
#include "fixture_table.h"

namespace moravel {
namespace {

using test::FixtureTable;

const char kPolicy[] = "default-src 'self'; script-src 'self'";
const std::string kReplacementChar = "\xEF\xBF\xBD";

// The odd names serve the decoding cases: one in UTF-8, one with the replacement character and one
// with a percent sign that starts no escape.
FixtureTable siteTable() {
  return FixtureTable({
      {"/index.html",
       "<!doctype html><html><head><title>t</title></head><body>entry</body></html>"},
      {"/styles.css", "body{}"},
      {"/app.js", "'use strict';"},
      {"/js/main.js", "export {};"},
      {"/assets/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/about.html", "<html><head></head>about</html>"},
      {"/docs/index.html", "<html><head></head>docs</html>"},
      {"/\xC3\xBC.txt", "u-umlaut"},
      {"/" + kReplacementChar + ".txt", "replacement"},
      {"/100%zz.txt", "literal percent"},
  });
}

// In the cases below withPolicy is set exactly for the HTML answers, also when the page is only
// the fallback for an unknown path.
struct PathCase {
  std::string path;
  std::string resolved;
  std::string mediaType;
  bool withPolicy;
};

TEST(RequestPath, ResolvesEachPathToItsFile) {
  // A path is tried as it is, then with .html, then with /index.html: /docs finds neither /docs
  // nor /docs.html and ends at /docs/index.html. One trailing slash at most is removed, so
  // /styles.css// is left as /styles.css/ and matches nothing.
  const PathCase cases[] = {
      // the entry page
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/index", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      // one trailing slash removed, percent-decoding
      {"/styles.css/", "/styles.css", "text/css", false},
      {"/%73tyles.css", "/styles.css", "text/css", false},
      {"/app.js", "/app.js", "text/javascript", false},
      {"/js/main.js", "/js/main.js", "text/javascript", false},
      {"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml", false},
      // second and third attempts
      {"/about", "/about.html", "text/html", true},
      {"/docs", "/docs/index.html", "text/html", true},
      {"/docs/", "/docs/index.html", "text/html", true},
      // UTF-8 decoded; invalid bytes become U+FFFD; a "%" without two hex digits stays
      {"/%C3%BC.txt", "/\xC3\xBC.txt", "text/plain", false},
      {"/%FF.txt", "/" + kReplacementChar + ".txt", "text/plain", false},
      {"/%C3.txt", "/" + kReplacementChar + ".txt", "text/plain", false},
      {"/100%zz.txt", "/100%zz.txt", "text/plain", false},
      // everything else falls back to the entry page
      {"/missing.png", "/index.html", "text/html", true},
      {"/Styles.css", "/index.html", "text/html", true},
      {"/styles.css//", "/index.html", "text/html", true},
      {"//styles.css", "/index.html", "text/html", true},
      {"/%2", "/index.html", "text/html", true},
  };
  const FixtureTable fixture = siteTable();
  for (const PathCase& c : cases) {
    SCOPED_TRACE("path '" + c.path + "'");
    auto result = answerRequest(fixture.table(), c.path, kPolicy);
    ASSERT_TRUE(std::holds_alternative<WebAnswer>(result));
    const auto& answer = std::get<WebAnswer>(result);
    EXPECT_EQ(answer.resolvedKey, c.resolved);
    EXPECT_EQ(answer.mediaType, c.mediaType);
    EXPECT_EQ(answer.policy.has_value(), c.withPolicy);
    if (c.withPolicy) {
      // The policy must also stand in the page itself, as a meta element.
      EXPECT_NE(answer.body.find("<meta http-equiv=\"Content-Security-Policy\""),
                std::string::npos);
    }
  }
}

TEST(RequestPath, ServesThePlainBytes) {
  const FixtureTable fixture = siteTable();
  auto result = answerRequest(fixture.table(), "/styles.css", kPolicy);
  ASSERT_TRUE(std::holds_alternative<WebAnswer>(result));
  EXPECT_EQ(std::get<WebAnswer>(result).body, "body{}");
}

TEST(RequestPath, WithoutAnEntryPageAnUnknownPathIsNotFound) {
  // There is no /index.html here, so the fallback has nothing to give either.
  const FixtureTable fixture(std::map<std::string, std::string>{{"/styles.css", "body{}"}});
  EXPECT_EQ(resolveRequestPath(fixture.table(), "/missing"), nullptr);
  auto result = answerRequest(fixture.table(), "/missing", kPolicy);
  ASSERT_TRUE(std::holds_alternative<WebAnswerError>(result));
  EXPECT_EQ(std::get<WebAnswerError>(result), WebAnswerError::kNotFound);
}

TEST(RequestPath, ADamagedStreamIsAnErrorAndTheTableStillServes) {
  FixtureTable fixture = siteTable();
  const std::string good = test::brotli("body{}");
  // The entry still records 6 plain bytes. The last stream is well formed but unpacks to 35, so
  // its length alone is wrong; the one before it is complete and is refused for the two bytes left
  // over.
  const std::pair<const char*, std::string> damaged[] = {
      {"garbage", "\x01\x02\x03 not brotli"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"trailing bytes", good + "xx"},
      {"longer than recorded", test::brotli("body{} and much more than six bytes")},
  };
  for (const auto& [what, stored] : damaged) {
    SCOPED_TRACE(what);
    fixture.setStored("/styles.css", stored);
    auto result = answerRequest(fixture.table(), "/styles.css", kPolicy);
    ASSERT_TRUE(std::holds_alternative<WebAnswerError>(result));
    EXPECT_EQ(std::get<WebAnswerError>(result), WebAnswerError::kCorruptEntry);
    EXPECT_TRUE(
        std::holds_alternative<WebAnswer>(answerRequest(fixture.table(), "/app.js", kPolicy)));
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  // One replacement stands for the longest valid start of a sequence. F0 9F 98 is such a start and
  // gives one. After E0 the next byte must be at least A0 and after ED at most 9F, so there each
  // of the three bytes is replaced alone. C0 cannot begin a sequence.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xBC", "\xC3\xBC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\x80z", "a" + kReplacementChar + "z"},
      {"\xF0\x9F\x98", kReplacementChar},                                        // truncated
      {"\xE0\x80\x80", kReplacementChar + kReplacementChar + kReplacementChar},  // overlong
      {"\xED\xA0\x80", kReplacementChar + kReplacementChar + kReplacementChar},  // surrogate
      {"\xC0\xAF", kReplacementChar + kReplacementChar},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8Lossy(in), out) << in;
}

}  // namespace
}  // namespace moravel

namespace moravel {
namespace {

TEST(RequestPath, APageAdmitsItsOwnInlineScriptsByDigest) {
  const std::string page = "<html><head></head><script>go()</script></html>";
  const std::string stored = test::brotli(page);
  const std::string_view served[] = {"'sha256-served'"};
  const std::string_view own[] = {"'sha256-inline'"};
  // Built by hand because FixtureTable leaves the inline digests of its entries empty. The two
  // entries share one stream and differ in key and digests.
  const EmbeddedFile files[] = {{"/index.html", stored, page.size(), own, false},
                                {"/other.html", stored, page.size(), {}, false}};
  const EmbeddedTable table{files, served};
  // Returns a copy, since the answer is a temporary. An error answer makes std::get throw, which
  // fails the test.
  const auto policyOf = [&](const char* path) {
    return *std::get<WebAnswer>(answerRequest(table, path, "script-src 'self'")).policy;
  };
  // The order is the given sources, the digests of the served scripts, then those of the page
  // itself. A style-src directive is added although the given policy has none.
  EXPECT_EQ(policyOf("/"), "script-src 'self' 'sha256-served' 'sha256-inline'; style-src 'self'");
  EXPECT_EQ(policyOf("/other.html"), "script-src 'self' 'sha256-served'; style-src 'self'");
}

}  // namespace
}  // namespace moravel
