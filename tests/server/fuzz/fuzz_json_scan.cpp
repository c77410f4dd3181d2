// The one-pass JSON check against the JSON library: what the library accepts, the scan accepts
// too (the library refuses lone surrogates, so those are compared after their replacement; it
// also skips a byte order mark, stops at a NUL byte and refuses numbers beyond a double, where
// JSON.parse differs), and every recorded value lies inside the text.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_scan.h"

using namespace moravel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<base::JsonToken> tape;
  const auto scan = base::scanJson(text, tape, {.maxDepth = 1u << 30});
  const std::string checked = scan.loneSurrogate ? base::replaceLoneSurrogates(text) : text;
  const bool library = nlohmann::json::accept(checked);
  const bool byteOrderMark = text.rfind("\xEF\xBB\xBF", 0) == 0;
  const bool nulByte = text.find('\0') != std::string::npos;
  if (library && !scan.ok && !byteOrderMark && !nulByte) std::abort();
  if (!scan.ok) return 0;
  for (std::size_t i = 0; i < tape.size(); ++i) {
    const auto& t = tape[i];
    if (t.begin > t.end || t.end > text.size() || t.next <= i || t.next > tape.size()) {
      std::abort();
    }
  }
  // Every member found by name carries the text the library reads for it.
  const base::JsonView root(text, tape, 0);
  if (root.is(base::JsonToken::Kind::Object) && !scan.loneSurrogate && library) {
    const auto parsed = nlohmann::json::parse(text);
    for (const auto& [key, value] : parsed.items()) {
      const auto found = root.find(key);
      if (!found.valid()) std::abort();
      if (nlohmann::json::parse(found.raw()) != value && !value.is_number()) std::abort();
    }
  }
  return 0;
}
