/*
 * Parses and writes the JSON of packets; scanJson applies the depth and size limits before the
 * library builds a value.
 */
#include "socketio/json.h"

#include "base/json_scan.h"

namespace moravel::sio {
std::optional<Json> parseJson(std::string_view text) {
  thread_local std::vector<base::JsonToken> tape;
  const auto scan = base::scanJson(text, tape,
                                   {.maxDepth = kMaxJsonDepth,
                                    .maxMembers = kMaxJsonMembers,
                                    .maxStringBytes = kMaxJsonStringBytes});
  if (!scan.ok) return std::nullopt;
  // The JSON library refuses lone surrogates that JSON.parse keeps; this copy keeps the rest.
  const std::string replaced =
      scan.loneSurrogate ? base::replaceLoneSurrogates(text) : std::string();
  // text now views replaced, which must therefore outlive the parse.
  if (scan.loneSurrogate) text = replaced;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string dumpJson(const Json& value) {
  // The replace handler writes invalid UTF-8 as U+FFFD, where dump's default would throw.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace moravel::sio
