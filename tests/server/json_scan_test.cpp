// The one-pass JSON check against what JSON.parse accepts, and the view over what it found.
#include "base/json_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace moravel::base {
namespace {

// One text and the verdict expected for it; lone is compared only when ok is true, as a refused
// text makes no promise about it.
struct Case {
  // A std::string and not a C string, because the last case holds a NUL byte and needs its
  // explicit length of 4.
  std::string text;
  bool ok;
  bool lone = false;
};

TEST(JsonScan, AcceptsWhatJsonParseAccepts) {
  const Case cases[] = {
      // valid
      {"0", true},
      {"-0.5e+10", true},
      {"1E5", true},
      {" \t\r\n[1 , 2]\n", true},
      {"\"\"", true},
      {"{}", true},
      {"[[],{}]", true},
      {R"({"a":{"b":[true,false,null]}})", true},
      {R"("\"\\\/\b\f\n\r\t\u00e9")", true},
      {"\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
      {R"("\ud83d\ude00")", true},  // a surrogate pair
      {R"({"a":1,"a":2})", true},   // duplicate keys, the last wins in JavaScript
      // lone surrogates, which JSON.stringify writes and JSON.parse reads back
      {R"("a\ud800b")", true, true},
      {R"("\udc00")", true, true},
      {R"("\ud800\ud800")", true, true},
      {R"("\ud800\u0041")", true, true},
      {R"(["\ude00\ud83d"])", true, true},
      // malformed
      {"", false},
      {" ", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1,}", false},
      {"{a:1}", false},
      {"{1:1}", false},
      {"[", false},
      {"]", false},
      {"[1]]", false},
      {"{\"a\":[}", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"1e", false},
      {"-", false},
      {"NaN", false},
      {"tru", false},
      {"nul", false},
      {"'x'", false},
      {"\"abc", false},
      {"\"a\tb\"", false},   // raw control character
      {R"("\x41")", false},  // no such escape
      {R"("\u12g4")", false},
      {R"("\u12")", false},
      {"\"\xc3\"", false},              // cut UTF-8
      {"\"\xc0\xaf\"", false},          // overlong
      {"\"\xed\xa0\x80\"", false},      // a surrogate encoded in UTF-8 is not UTF-8
      {"\"\xf4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\"\xff\"", false},
      {"[1]\x0b", false},  // vertical tab is no JSON whitespace
      {std::string("[1\0]", 4), false},
  };
  // One tape serves all the cases, so a scan must not be disturbed by what the one before it left
  // there, even when that one stopped halfway.
  std::vector<JsonToken> tape;
  for (const auto& c : cases) {
    const auto scan = scanJson(c.text, tape);
    EXPECT_EQ(scan.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(scan.loneSurrogate, c.lone) << c.text;
    }
  }
}

TEST(JsonScan, NestingLimit) {
  std::vector<JsonToken> tape;
  // nested(3) is "[[[]]]". The limit itself is still allowed: 64 levels pass by default and 65 do
  // not.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(scanJson(nested(64), tape).ok);
  EXPECT_FALSE(scanJson(nested(65), tape).ok);
  EXPECT_TRUE(scanJson(nested(3), tape, {.maxDepth = 3}).ok);
  EXPECT_FALSE(scanJson(nested(4), tape, {.maxDepth = 3}).ok);
  // Brackets inside strings do not nest.
  EXPECT_TRUE(scanJson("[\"" + std::string(200, '[') + "\"]", tape).ok);
}

TEST(JsonScan, StringLimitCountsTheTextAsWritten) {
  std::vector<JsonToken> tape;
  // The quotes do not count: ten characters between them pass, eleven fail.
  const JsonLimits ten{.maxStringBytes = 10};
  EXPECT_TRUE(scanJson("[\"" + std::string(10, 'x') + "\"]", tape, ten).ok);
  EXPECT_FALSE(scanJson("[\"" + std::string(11, 'x') + "\"]", tape, ten).ok);
  EXPECT_FALSE(scanJson("{\"" + std::string(11, 'k') + "\":1}", tape, ten).ok);  // keys too
  EXPECT_TRUE(scanJson(R"(["\u00e9\u00e9"])", tape, {.maxStringBytes = 12}).ok);
  EXPECT_FALSE(scanJson(R"(["\u00e9\u00e9"])", tape, {.maxStringBytes = 11}).ok);
}

TEST(JsonScan, MemberLimitCountsEachObjectAlone) {
  std::vector<JsonToken> tape;
  // object(2) gives {"k0":0,"k1":0}; the keys differ, so the members counted are distinct ones.
  const auto object = [](int members) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
  };
  EXPECT_TRUE(scanJson(object(64), tape, {.maxMembers = 64}).ok);
  EXPECT_FALSE(scanJson(object(65), tape, {.maxMembers = 64}).ok);
  // Nested objects and long arrays are not bigger objects.
  EXPECT_TRUE(scanJson("[" + object(64) + "," + object(64) + "]", tape, {.maxMembers = 64}).ok);
  // The outer object has one member and the inner one 64. A count shared between them would reach
  // 65 and refuse the text.
  EXPECT_TRUE(scanJson("{\"a\":" + object(64) + "}", tape, {.maxMembers = 64}).ok);
  // 10001 elements in all, far above maxMembers, which must not apply to arrays.
  std::string wide = "[0";
  for (int i = 0; i < 10000; ++i) wide += ",0";
  EXPECT_TRUE(scanJson(wide + "]", tape, {.maxMembers = 64}).ok);
}

TEST(JsonScan, ViewFindsMembersAndKeepsTheirText) {
  const std::string text =
      R"( ["offer", {"target" : "abc", "offer":{"type":"offer","sdp":"a\ud800b"},)"
      R"( "n":[1,[2,3],{"x":4}], "\u0074o":"esc", "e":"\u0041\n"} ] )";
  std::vector<JsonToken> tape;
  ASSERT_TRUE(scanJson(text, tape).ok);
  // Token 0 is the outermost value, here the array, whatever whitespace stands before it.
  const JsonView args(text, tape, 0);
  ASSERT_TRUE(args.is(JsonToken::Kind::Array));
  EXPECT_EQ(args.size(), 2u);
  std::string_view name;
  // plainString hands out a string_view, decodedString fills a string of its own in which escapes
  // are resolved.
  ASSERT_TRUE(args.at(0).plainString(name));
  EXPECT_EQ(name, "offer");
  // An index past the end gives an invalid view, so callers test valid() and need no size check
  // first.
  EXPECT_FALSE(args.at(2).valid());

  const JsonView arg = args.at(1);
  // Counts target, offer, n, to and e; the members inside offer and n are not added.
  EXPECT_EQ(arg.size(), 5u);
  std::string target;
  ASSERT_TRUE(arg.find("target").decodedString(target));
  EXPECT_EQ(target, "abc");
  // raw() is the value's text exactly as written, so the lone surrogate escape that decodedString
  // refuses further down passes through untouched here.
  EXPECT_EQ(arg.find("offer").raw(), R"({"type":"offer","sdp":"a\ud800b"})");
  EXPECT_EQ(arg.find("n").raw(), R"([1,[2,3],{"x":4}])");
  EXPECT_EQ(arg.find("n").at(2).find("x").raw(), "4");
  // Members after nested values are still found; escaped keys match their meaning.
  std::string value;
  ASSERT_TRUE(arg.find("to").decodedString(value));
  EXPECT_EQ(value, "esc");
  ASSERT_TRUE(arg.find("e").decodedString(value));
  EXPECT_EQ(value, "A\n");
  EXPECT_FALSE(arg.find("missing").valid());
  // The scan accepts a lone surrogate, but UTF-8 has no form for it, so decoding reports failure
  // and does not return altered text.
  EXPECT_FALSE(arg.find("offer").find("sdp").decodedString(value));  // a lone surrogate
  EXPECT_FALSE(args.find("target").valid());                         // not an object

  const std::string twice = R"({"a":1,"b":2,"a":3})";
  // The tape is filled anew for another text here; the views made from it above are not used past
  // this point.
  ASSERT_TRUE(scanJson(twice, tape).ok);
  EXPECT_EQ(JsonView(twice, tape, 0).find("a").raw(), "3");  // the last one wins
}

TEST(JsonScan, LoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(replaceLoneSurrogates(R"(["a\ud800b","\ud83d\ude00","\\ud800","\udc00\n"])"),
            R"(["a\uFFFDb","\ud83d\ude00","\\ud800","\uFFFD\n"])");
  // nlohmann's parser refuses a lone surrogate escape, so the replacement has to come before
  // parsing. The bytes expected below are U+FFFD in UTF-8.
  const auto parsed = nlohmann::json::parse(replaceLoneSurrogates(R"("x\udfff")"));
  EXPECT_EQ(parsed.get<std::string>(), "x\xef\xbf\xbd");
}

}  // namespace
}  // namespace moravel::base
