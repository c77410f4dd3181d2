/*
 * Checks how the content security policy is built from the settings, completed for one HTML answer
 * and embedded in a page. Most tests of the policy text parse it back into directives and compare
 * the source lists whole, so order, duplicates and stray sources count. The settings fixture
 * supplies a distinct origin for each role, and tests change a copy of it for their special cases.
 */
#include "core/content_policy.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/config.h"

namespace moravel {
namespace {

const std::string_view kDigests[] = {"'sha256-AAAA'", "'sha256-BBBB'"};

// No two origins are alike, so one that lands in the wrong directive shows. The server URL has a
// port and a path because only the port may survive into connect-src.
BuildSettings settings() {
  return BuildSettings{.serverUrl = "https://signal.example.org:8443/socket",
                       .stunUrl = "stun:stun.example",
                       .iconFontOrigin = "https://icons.example",
                       .fontCssOrigin = "https://fonts.example",
                       .fontFilesOrigin = "https://fontfiles.example",
                       .scriptOrigin = "https://scripts.example",
                       .authors = "A <a@example>"};
}

// The pointer leads into ds, so the vector must outlive it; null when no directive has that name.
const PolicyDirective* find(const std::vector<PolicyDirective>& ds, std::string_view name) {
  for (const auto& d : ds) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

TEST(ContentPolicy, ConfiguredPolicyHasTheSixDirectivesWithTheOrigins) {
  const auto directives = parsePolicy(configuredPolicy(settings()));
  std::vector<std::string> names;
  for (const auto& d : directives) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "script-src",
                                             "style-src", "font-src", "img-src"}));
  // The /socket path is gone, and the https origin is joined by its wss twin on the same port,
  // 8443.
  EXPECT_EQ(find(directives, "connect-src")->sources,
            (std::vector<std::string>{"'self'", "https://signal.example.org:8443",
                                      "wss://signal.example.org:8443"}));
  EXPECT_EQ(find(directives, "script-src")->sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "https://scripts.example"}));
  EXPECT_EQ(find(directives, "style-src")->sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "https://icons.example",
                                      "https://fonts.example"}));
  EXPECT_EQ(
      find(directives, "font-src")->sources,
      (std::vector<std::string>{"'self'", "https://icons.example", "https://fontfiles.example"}));
  EXPECT_EQ(find(directives, "img-src")->sources, (std::vector<std::string>{"'self'", "data:"}));
}

TEST(ContentPolicy, OwnOriginDefaultsAdmitNoOutsideOriginForStylesFontsAndScripts) {
  auto s = settings();
  // With these origins set to 'self', style-src and font-src would each collect it three times;
  // the lists below expect it once.
  s.iconFontOrigin = s.fontCssOrigin = s.fontFilesOrigin = s.scriptOrigin = "'self'";
  const auto directives = parsePolicy(configuredPolicy(s));
  EXPECT_EQ(find(directives, "script-src")->sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(find(directives, "style-src")->sources,
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(find(directives, "font-src")->sources, (std::vector<std::string>{"'self'"}));
}

TEST(ContentPolicy, PlainHttpServerGetsItsWsTwin) {
  auto s = settings();
  s.serverUrl = "http://127.0.0.1:3000";
  EXPECT_NE(
      configuredPolicy(s).find("connect-src 'self' http://127.0.0.1:3000 ws://127.0.0.1:3000;"),
      std::string::npos);
}

TEST(ContentPolicy, HtmlAnswerAppendsTheDigestsToScriptSrcOnly) {
  const std::string configured = configuredPolicy(settings());
  const auto page = completeHtmlPolicy("<html><head></head></html>", configured, kDigests);
  const auto before = parsePolicy(configured);
  const auto after = parsePolicy(page.policy);
  ASSERT_EQ(after.size(), 6u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    auto expected = before[i].sources;
    if (before[i].name == "script-src")
      expected.insert(expected.end(), {"'sha256-AAAA'", "'sha256-BBBB'"});
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].sources, expected) << after[i].name;
  }
  EXPECT_EQ(page.html, "<html><head></head></html>");
}

TEST(ContentPolicy, NoncePlaceholdersGetFreshNoncesAndSelfIsAdded) {
  // ++next runs before the value is used, so the first nonce is 42. Each placeholder takes one
  // call, so the two scripts do not share a nonce: 42 and 43 for them, 44 for the style.
  std::uint64_t next = 41;
  const std::string html = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                           "\"></script><script nonce=\"" + std::string(kScriptNoncePlaceholder) +
                           "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                           "\"></style>";
  const auto page = completeHtmlPolicy(html, "script-src https://x; style-src https://y", kDigests,
                                       [&] { return ++next; });
  EXPECT_EQ(
      page.html,
      "<script nonce=\"42\"></script><script nonce=\"43\"></script><style nonce=\"44\"></style>");
  const auto ds = parsePolicy(page.policy);
  // The order is fixed: the source already there, the nonces, the added 'self', then the digests.
  // Digests stay out of style-src.
  EXPECT_EQ(find(ds, "script-src")->sources,
            (std::vector<std::string>{"https://x", "'nonce-42'", "'nonce-43'", "'self'",
                                      "'sha256-AAAA'", "'sha256-BBBB'"}));
  EXPECT_EQ(find(ds, "style-src")->sources,
            (std::vector<std::string>{"https://y", "'nonce-44'", "'self'"}));
}

TEST(ContentPolicy, RandomNoncesDifferPerAnswer) {
  const std::string html = "<script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\">";
  std::set<std::string> seen;
  // No generator is passed, so the default one runs. The pages differ in nothing but the nonce, so
  // five distinct strings mean five distinct nonces.
  for (int i = 0; i < 5; ++i) seen.insert(completeHtmlPolicy(html, "script-src 'self'", {}).html);
  EXPECT_EQ(seen.size(), 5u);
}

TEST(PolicyElement, IsTheFirstElementOfTheHead) {
  // The @ in the expected text marks where the element must go, and is replaced by it before
  // comparing. A head may be upper case or carry attributes; without one the place is after the
  // html tag, and without that after the doctype.
  const std::pair<std::string, std::string> cases[] = {
      {"<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"></head></html>",
       "<!DOCTYPE html><html lang=\"en\"><head>@<meta charset=\"utf-8\"></head></html>"},
      {"<HTML><HEAD data-x=\"1\"><title>t</title></HEAD></HTML>",
       "<HTML><HEAD data-x=\"1\">@<title>t</title></HEAD></HTML>"},
      // <header> is not the head; no head at all: after <html>
      {"<html><body><header>h</header></body></html>",
       "<html>@<body><header>h</header></body></html>"},
      {"<!doctype html><p>x", "<!doctype html>@<p>x"},
  };
  for (const auto& [in, expected] : cases) {
    const std::string out = insertPolicyElement(in, "default-src 'self'");
    std::string want = expected;
    want.replace(want.find('@'), 1,
                 "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">");
    EXPECT_EQ(out, want);
  }
}

TEST(PolicyElement, PolicyTextCannotBreakOutOfTheAttribute) {
  // Quotes, angle brackets and ampersands must be escaped. The &amp; already in the text becomes
  // &amp;amp;, so a browser that decodes the attribute gets back the given policy unchanged.
  const std::string hostile = "default-src 'self'\"><script>alert(1)</script><meta x=\"&amp;";
  const std::string out = insertPolicyElement("<html><head></head></html>", hostile);
  EXPECT_EQ(out.find("<script>"), std::string::npos);
  EXPECT_EQ(out,
            "<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
            "'self'&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;meta x=&quot;&amp;amp;\">"
            "</head></html>");
}

}  // namespace
}  // namespace moravel
