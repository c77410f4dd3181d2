/*
 * Checks JSON text and gives access to its values without building a tree. Scanner walks the text
 * once and appends a flat tape of tokens holding offsets; JsonView then reads values through the
 * tape and the original text, so both must stay alive and unchanged while a view is in use. A
 * container's first child is reached by recursion from value(), and later ones by the loop in
 * run(), which also closes containers. Unescaping is left until a caller asks for it, and relies
 * on the scan having accepted the text.
 */
#include "base/json_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/utf8.h"

namespace moravel::base {
namespace {

// Whether any of the eight bytes in word needs a look of its own inside a string: a quote, a
// backslash, a control character or a byte of a multi-byte sequence. It may say yes for a word
// that holds none, never no for one that does.
bool mayHoldSpecialByte(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // XOR with a repeated character turns each matching byte into zero; subtracting one then sets
  // that byte's high bit, and & ~x discards bytes whose high bit was set before. The control test
  // works the same way with 0x20 subtracted.
  const auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
  return (control | hasZero(word ^ (kOnes * '"')) | hasZero(word ^ (kOnes * '\\')) |
          (word & kHighs)) != 0;
}

// Stands for "no open container" in current_, and bounds the text length so that every offset and
// tape index fits in 32 bits.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at text[i] (the backslash), or -1.
int escapedUnit(std::string_view text, std::size_t i) {
  // The length check lets callers probe for the second half of a pair at or past the end of the
  // text: the -1 they get is neither a high nor a low surrogate.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHigh(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text between a scanned string's quotes, unescaped; false for a lone surrogate, which has
// no UTF-8 form.
bool decodeInner(std::string_view inner, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < inner.size()) {
    if (inner[i] != '\\') {
      out += inner[i++];
      continue;
    }
    // The scan has already checked every escape, so a backslash has a known character after it;
    // neither this index nor the find below is tested again.
    const char kind = inner[i + 1];
    if (kind != 'u') {
      static constexpr std::string_view kFrom = "\"\\/bfnrt";
      static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
      out += kTo[kFrom.find(kind)];
      i += 2;
      continue;
    }
    const int unit = escapedUnit(inner, i);
    i += 6;
    if (isHigh(unit) && isLow(escapedUnit(inner, i))) {
      const int low = escapedUnit(inner, i);
      i += 6;
      appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                          (static_cast<std::uint32_t>(low) - 0xDC00));
    } else if (isHigh(unit) || isLow(unit)) {
      return false;
    } else {
      appendUtf8(out, static_cast<std::uint32_t>(unit));
    }
  }
  return true;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// One pass over the text; containers are linked to their parent through `next` while open.
class Scanner {
 public:
  Scanner(std::string_view text, std::vector<JsonToken>& tape, const JsonLimits& limits)
      : text_(text), tape_(tape), limits_(limits) {}

  JsonScan run() {
    JsonScan result;
    if (text_.size() >= kNone) return result;
    skipSpace();
    if (!value()) return result;
    while (true) {
      skipSpace();
      // With no container open the top-level value is complete, and only white space may have
      // followed it.
      if (current_ == kNone) {
        result.ok = pos_ == text_.size();
        result.loneSurrogate = loneSurrogate_;
        return result;
      }
      if (pos_ >= text_.size()) return result;
      const bool object = tape_[current_].kind == JsonToken::Kind::Object;
      const char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        skipSpace();
        // A comma commits to another member or element, so "[1,]" fails here: the bracket is no
        // value.
        if (!(object ? member() : element())) return result;
      } else if (c == (object ? '}' : ']')) {
        ++pos_;
        close();
      } else {
        return result;
      }
    }
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // True means that the text is well-formed so far, not that the value is finished: a container
  // with children may still be open, with current_ at the innermost one. The recursion through
  // member() and element() opens a container at each level, so maxDepth bounds the call stack too.
  bool value() {
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case '{':
        if (!open(JsonToken::Kind::Object)) return false;
        skipSpace();
        if (at('}')) {
          ++pos_;
          close();
          return true;
        }
        return member();
      case '[':
        if (!open(JsonToken::Kind::Array)) return false;
        skipSpace();
        if (at(']')) {
          ++pos_;
          close();
          return true;
        }
        return element();
      case '"':
        return string();
      case 't':
        return literal("true", JsonToken::Kind::True);
      case 'f':
        return literal("false", JsonToken::Kind::False);
      case 'n':
        return literal("null", JsonToken::Kind::Null);
      default:
        return number();
    }
  }

  bool element() {
    ++tape_[current_].count;
    return value();
  }

  bool member() {
    if (!at('"')) return false;
    // Repeated names count each time, since nothing is compared during the scan.
    if (++tape_[current_].count > limits_.maxMembers) return false;
    if (!string()) return false;
    skipSpace();
    if (!at(':')) return false;
    ++pos_;
    skipSpace();
    return value();
  }

  bool open(JsonToken::Kind kind) {
    if (++depth_ > limits_.maxDepth) return false;
    JsonToken token{kind};
    token.begin = static_cast<std::uint32_t>(pos_);
    token.next = current_;
    current_ = static_cast<std::uint32_t>(tape_.size());
    tape_.push_back(token);
    ++pos_;
    return true;
  }

  void close() {
    JsonToken& token = tape_[current_];
    token.end = static_cast<std::uint32_t>(pos_);
    // The parent index must be read before next gets its final meaning. In [1,[2]] the inner array
    // is token 2 with next 0; closing it makes token 0 current again and sets next to 4, the tape
    // size. Closing the outermost array restores kNone, which ends the loop in run().
    current_ = token.next;
    token.next = static_cast<std::uint32_t>(tape_.size());
    --depth_;
  }

  void scalar(JsonToken::Kind kind, std::size_t begin, bool escaped = false) {
    JsonToken token{kind};
    token.escaped = escaped;
    token.begin = static_cast<std::uint32_t>(begin);
    token.end = static_cast<std::uint32_t>(pos_);
    // The token itself is not on the tape yet, hence the + 1.
    token.next = static_cast<std::uint32_t>(tape_.size() + 1);
    tape_.push_back(token);
  }

  bool literal(std::string_view word, JsonToken::Kind kind) {
    if (text_.substr(pos_, word.size()) != word) return false;
    const std::size_t begin = pos_;
    pos_ += word.size();
    scalar(kind, begin);
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool number() {
    const std::size_t begin = pos_;
    if (at('-')) ++pos_;
    // A leading zero stands alone: for "01" the number ends after the 0, and run() then refuses
    // the 1.
    if (at('0')) {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (at('.')) {
      ++pos_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!digits()) return false;
    }
    scalar(JsonToken::Kind::Number, begin);
    return true;
  }

  bool string() {
    const std::size_t begin = pos_++;
    bool escaped = false;
    // Text past the limit ends the scan there, so an over-long string costs no more than it.
    const std::size_t stop = std::min(text_.size(), begin + 2 + limits_.maxStringBytes);
    while (pos_ < stop) {
      // Plain ASCII, the bulk of a description, goes eight bytes at a time.
      std::uint64_t word;
      while (pos_ + sizeof word <= stop) {
        std::memcpy(&word, text_.data() + pos_, sizeof word);
        if (mayHoldSpecialByte(word)) break;
        pos_ += sizeof word;
      }
      // The eight-byte steps can end exactly at stop, where there may be no byte left to read.
      if (pos_ >= stop) break;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        scalar(JsonToken::Kind::String, begin, escaped);
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
      } else if (c >= 0x80) {
        const std::size_t length = utf8SequenceLength(text_.substr(pos_));
        if (length == 0) return false;
        pos_ += length;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  bool escape() {
    if (pos_ + 1 >= text_.size()) return false;
    switch (text_[pos_ + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        pos_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const int unit = escapedUnit(text_, pos_);
    if (unit < 0) return false;
    pos_ += 6;
    // Only a matching low half is consumed with the high one. Any other escape that follows stays
    // for the next call, so it can still begin a pair of its own. A lone half does not fail the
    // scan, only sets the flag.
    if (isHigh(unit) && isLow(escapedUnit(text_, pos_))) {
      pos_ += 6;
    } else if (isHigh(unit) || isLow(unit)) {
      loneSurrogate_ = true;
    }
    return true;
  }

  std::string_view text_;
  std::vector<JsonToken>& tape_;
  const JsonLimits& limits_;
  std::size_t pos_ = 0;
  std::uint32_t current_ = kNone;
  std::uint32_t depth_ = 0;
  bool loneSurrogate_ = false;
};

}  // namespace

JsonScan scanJson(std::string_view text, std::vector<JsonToken>& tape, const JsonLimits& limits) {
  // After a failed scan the tape holds a partial record, in which open containers still have their
  // parent in next and no end. Read it only when ok is set.
  tape.clear();
  return Scanner(text, tape, limits).run();
}

std::string_view JsonView::raw() const {
  if (!valid()) return {};
  const JsonToken& t = token();
  return text_.substr(t.begin, t.end - t.begin);
}

JsonView JsonView::at(std::uint32_t i) const {
  if (!is(JsonToken::Kind::Array) || i >= token().count) return {};
  std::uint32_t index = index_ + 1;
  // Each step jumps over a whole element with all its contents, so the cost grows with i, and
  // visiting a long array by index takes quadratic time.
  for (std::uint32_t k = 0; k < i; ++k) index = (*tape_)[index].next;
  return {text_, *tape_, index};
}

JsonView JsonView::find(std::string_view key) const {
  if (!is(JsonToken::Kind::Object)) return {};
  // The last member of a name wins, as in JSON.parse.
  JsonView found;
  std::uint32_t index = index_ + 1;
  for (std::uint32_t m = 0; m < token().count; ++m) {
    const JsonView name(text_, *tape_, index);
    std::string_view plain;
    if (name.plainString(plain) ? plain == key : name.decodedEquals(key)) {
      found = JsonView(text_, *tape_, index + 1);
    }
    // A key is one token, so its value sits at index + 1, and that value's next is the following
    // key. In {"a":[1],"b":2} the walk goes from token 1 through the array at 2 to "b" at 4.
    index = (*tape_)[index + 1].next;
  }
  return found;
}

bool JsonView::plainString(std::string_view& out) const {
  if (!is(JsonToken::Kind::String) || token().escaped) return false;
  const std::string_view quoted = raw();
  out = quoted.substr(1, quoted.size() - 2);
  return true;
}

bool JsonView::decodedString(std::string& out) const {
  if (!is(JsonToken::Kind::String)) return false;
  const std::string_view quoted = raw();
  return decodeInner(quoted.substr(1, quoted.size() - 2), out);
}

bool JsonView::decodedEquals(std::string_view text) const {
  // Reusing one buffer per thread saves an allocation for each comparison.
  thread_local std::string scratch;
  return decodedString(scratch) && scratch == text;
}

std::string replaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int unit = escapedUnit(text, i);
    if (unit < 0) {
      // Any other escape is two characters; copying both keeps "\\u" from being misread.
      out.append(text.substr(i, 2));
      i += 2;
    } else if (isHigh(unit) && isLow(escapedUnit(text, i + 6))) {
      out.append(text.substr(i, 12));
      i += 12;
    } else if (isHigh(unit) || isLow(unit)) {
      // The replacement is six characters like the escape it stands for, so the output keeps the
      // input's length and fits the space reserved.
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

}  // namespace moravel::base
