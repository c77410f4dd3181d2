/*
 * Converts what instances send each other to text and back, in two formats. State news is a JSON
 * object whose "kind" selects the type to decode; deliveries are records laid end to end in one
 * string, each giving its payload's length so that the payload needs no escaping. Malformed input
 * is reported through the return value.
 */
#include "cluster/wire.h"

#include <charconv>
#include <nlohmann/json.hpp>

namespace moravel::cluster {
namespace {

using Json = nlohmann::json;

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The string member key, nullopt when it is null or missing; false when it is another type.
bool readOptional(const Json& object, const char* key, std::optional<std::string>& out) {
  // For a null or missing key out is left untouched, so the caller's nullopt stands.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The pointer leads into object and is valid only while object lives unchanged.
const std::string* stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Absent fields are written as null, which readOptional turns back into nullopt.
std::string encodeMemberNews(const std::string& instance, const signalling::MemberState& state) {
  return Json{{"kind", "member"},
              {"instance", instance},
              {"connection", state.connection},
              {"room", optionalText(state.room)},
              {"userId", optionalText(state.userId)},
              {"publicKey", optionalText(state.publicKey)}}
      .dump();
}

std::string encodeMemberLeft(const std::string& instance, const std::string& connection) {
  return Json{{"kind", "left"}, {"instance", instance}, {"connection", connection}}.dump();
}

std::string encodeInstanceSynced(const std::string& instance) {
  return Json{{"kind", "synced"}, {"instance", instance}}.dump();
}

std::optional<StateNews> decodeStateNews(std::string_view text) {
  // The last argument turns exceptions off: text that does not parse gives a discarded value,
  // which is not an object.
  const Json object = Json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const std::string* kind = stringMember(object, "kind");
  const std::string* instance = stringMember(object, "instance");
  if (!kind || !instance) return std::nullopt;
  // Decided before the connection is looked for, since this kind carries none.
  if (*kind == "synced") return InstanceSynced{*instance};
  const std::string* connection = stringMember(object, "connection");
  if (!connection) return std::nullopt;
  if (*kind == "left") return MemberLeft{*instance, *connection};
  if (*kind != "member") return std::nullopt;
  MemberNews news{*instance, {*connection, {}, {}, {}}};
  if (!readOptional(object, "room", news.state.room) ||
      !readOptional(object, "userId", news.state.userId) ||
      !readOptional(object, "publicKey", news.state.publicKey)) {
    return std::nullopt;
  }
  return news;
}

// Connection c1, event "joined" and payload {} append "c1\njoined\n2\n{}", and the next record
// follows directly. The length counts bytes, so a payload may contain newlines; connection and
// event must not, as a newline ends them.
void appendDelivery(std::string& batch, std::string_view connection, std::string_view event,
                    std::string_view payload) {
  batch.append(connection).push_back('\n');
  batch.append(event).push_back('\n');
  batch.append(std::to_string(payload.size())).push_back('\n');
  batch.append(payload);
}

bool readDeliveries(std::string_view batch, const DeliveryVisitor& visit) {
  // Takes the next line off the front of batch, which is this function's own view; the caller's is
  // unaffected.
  auto line = [&batch]() -> std::optional<std::string_view> {
    const auto end = batch.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view text = batch.substr(0, end);
    batch.remove_prefix(end + 1);
    return text;
  };
  while (!batch.empty()) {
    auto connection = line();
    // Once one line is missing the later ones stay nullopt, so checking length covers all three.
    auto event = connection ? line() : std::nullopt;
    auto length = event ? line() : std::nullopt;
    if (!length) return false;
    std::size_t size = 0;
    auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), size);
    // The size is compared with what is left after the three lines, so a payload cut short is
    // refused before it is visited.
    if (ec != std::errc() || ptr != length->data() + length->size() || size > batch.size()) {
      return false;
    }
    // The views point into the caller's buffer; a visitor that keeps them past its life must copy.
    visit(*connection, *event, batch.substr(0, size));
    batch.remove_prefix(size);
  }
  return true;
}

}  // namespace moravel::cluster
