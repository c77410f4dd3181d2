#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::base {

// One value found by scanJson, in document order. An object's members follow it as a key
// (a String) and its value, pairwise; an array's elements follow it.
struct JsonToken {
  enum class Kind : std::uint8_t { Object, Array, String, Number, True, False, Null };
  Kind kind;
  bool escaped = false;     // strings: the text holds backslash escapes
  std::uint32_t begin = 0;  // the value's text, from its first byte (a string's quote)
  std::uint32_t end = 0;    // to just past its last
  std::uint32_t next = 0;   // the tape index after this value and everything in it
  std::uint32_t count = 0;  // arrays: elements; objects: members
};

// Limits a scan enforces; text past them counts as malformed.
struct JsonLimits {
  // Deeper nesting is refused: whatever walks the value later may recurse once per level.
  std::uint32_t maxDepth = 64;
  // An object with more members is refused: a JSON library that keeps key order inserts each
  // member with a search through the ones before it, so a huge object costs its size squared.
  std::uint32_t maxMembers = std::numeric_limits<std::uint32_t>::max();
  // Longer strings are refused (their text between the quotes, escapes as written).
  std::size_t maxStringBytes = std::numeric_limits<std::uint32_t>::max();
};

// What a scan found besides the tape.
struct JsonScan {
  bool ok = false;
  // A \uD800..\uDFFF escape without its partner: JSON.parse keeps it, a UTF-8 decoder cannot.
  bool loneSurrogate = false;
};

// Checks text in one pass as JavaScript's JSON.parse accepts it (any escape, lone surrogates
// included), with raw text required to be UTF-8, and records every value on the tape (which is
// cleared first and reused, so a warm tape allocates nothing).
JsonScan scanJson(std::string_view text, std::vector<JsonToken>& tape,
                  const JsonLimits& limits = {});

// A read-only look at one scanned value.
class JsonView {
 public:
  JsonView() = default;
  JsonView(std::string_view text, const std::vector<JsonToken>& tape, std::uint32_t index)
      : text_(text), tape_(&tape), index_(index) {}

  bool valid() const { return tape_ != nullptr; }
  JsonToken::Kind kind() const { return token().kind; }
  bool is(JsonToken::Kind kind) const { return valid() && token().kind == kind; }
  // The value's exact text.
  std::string_view raw() const;
  // Elements or members.
  std::uint32_t size() const { return valid() ? token().count : 0; }

  // Arrays: element i, or an invalid view.
  JsonView at(std::uint32_t i) const;
  // Objects: the value of the last member named key (as JSON.parse keeps), or an invalid view.
  JsonView find(std::string_view key) const;
  // Strings: the text between the quotes when it holds no escapes (most keys and ids).
  bool plainString(std::string_view& out) const;
  // Strings: the value unescaped; false for a lone surrogate, which UTF-8 cannot hold.
  bool decodedString(std::string& out) const;
  bool decodedEquals(std::string_view text) const;

 private:
  const JsonToken& token() const { return (*tape_)[index_]; }

  std::string_view text_;
  const std::vector<JsonToken>* tape_ = nullptr;
  std::uint32_t index_ = 0;
};

// JSON text with every lone surrogate escape replaced by \uFFFD, for parsers that refuse them.
std::string replaceLoneSurrogates(std::string_view text);

}  // namespace moravel::base
