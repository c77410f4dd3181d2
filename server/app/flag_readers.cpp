/*
 * Makes the functions that turn one flag's text into one settings field. Each factory takes a
 * pointer to a member and returns a closure that checks the value first and writes the field only
 * if it passes, so a refused value leaves the settings as they were. The closures capture by copy
 * and can outlive the factory call.
 */
#include "app/flag_readers.h"

namespace moravel::app {

std::string needsButGot(std::string_view what, const std::string& value) {
  return "needs " + std::string(what) + ", got '" + value + "'";
}

// "100/5" splits at the first slash into 100 and 5 and becomes 100 per 5 seconds. Since
// parseNumber() takes digits and nothing after them, "10/5/2" fails on "5/2" and "/5" on its empty
// count. The count goes up to 1000000 and the seconds up to 86400, a day; neither may be 0.
std::optional<base::RateLimit> parseRateLimit(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto count = parseNumber<std::int64_t>(text.substr(0, slash), 1, 1000000);
  auto seconds = parseNumber<std::int64_t>(text.substr(slash + 1), 1, 24LL * 3600);
  if (!count || !seconds) return std::nullopt;
  return base::RateLimit{static_cast<double>(*count), std::chrono::seconds(*seconds)};
}

FlagReader readRateLimit(base::RateLimit base::Settings::*field) {
  return [=](base::Settings& settings, const std::string& value) -> std::optional<std::string> {
    auto limit = parseRateLimit(value);
    if (!limit) return needsButGot("COUNT/SECONDS such as 10/10", value);
    settings.*field = *limit;
    return std::nullopt;
  };
}

FlagReader readText(std::string base::Settings::*field) {
  return [=](base::Settings& settings, const std::string& value) -> std::optional<std::string> {
    settings.*field = value;
    return std::nullopt;
  };
}

FlagReader readNonEmpty(std::string base::Settings::*field, std::string what) {
  return [=](base::Settings& settings, const std::string& value) -> std::optional<std::string> {
    if (value.empty()) return "needs " + what;
    settings.*field = value;
    return std::nullopt;
  };
}

FlagReader readChecked(std::string base::Settings::*field, bool (*valid)(std::string_view),
                       std::string what) {
  return [=](base::Settings& settings, const std::string& value) -> std::optional<std::string> {
    if (!valid(value)) return needsButGot(what, value);
    settings.*field = value;
    return std::nullopt;
  };
}

// Unlike the other readers this one appends, so values pile up in the order given instead of the
// last one winning.
FlagReader readRepeated(std::vector<std::string> base::Settings::*field,
                        bool (*valid)(std::string_view), std::string what) {
  return [=](base::Settings& settings, const std::string& value) -> std::optional<std::string> {
    if (!valid(value)) return needsButGot(what, value);
    (settings.*field).push_back(value);
    return std::nullopt;
  };
}

// The value is ignored here; parseCommandLine() already refuses one for a flag that has no
// placeholder.
FlagReader readSwitch(bool base::Settings::*field) {
  return [=](base::Settings& settings, const std::string&) -> std::optional<std::string> {
    settings.*field = true;
    return std::nullopt;
  };
}

}  // namespace moravel::app
