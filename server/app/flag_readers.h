#pragma once

#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/settings.h"

namespace moravel::app {

// Reads one flag's value into the settings. Returns why the value was refused, as the rest of a
// sentence that starts with the flag ("needs a number from 0 to 65535, got 'x'"), or nothing.
using FlagReader =
    std::function<std::optional<std::string>(base::Settings& settings, const std::string& value)>;

// "needs WHAT, got 'VALUE'": the refusal of a value that has the wrong form.
std::string needsButGot(std::string_view what, const std::string& value);

// A whole decimal number from min to max, nothing else around it.
template <class T>
std::optional<T> parseNumber(const std::string& text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// "COUNT/SECONDS", as in 10/10.
std::optional<base::RateLimit> parseRateLimit(const std::string& text);

// A number from min to max into field; `what` describes the range in the refusal.
template <class T>
FlagReader readNumber(T base::Settings::*field, T min, T max, std::string what) {
  return [=](base::Settings& settings, const std::string& value) -> std::optional<std::string> {
    auto number = parseNumber<T>(value, min, max);
    if (!number) return needsButGot(what, value);
    settings.*field = *number;
    return std::nullopt;
  };
}

// A number of the duration's units from min to max into field.
template <class Duration>
FlagReader readDuration(Duration base::Settings::*field, typename Duration::rep min,
                        typename Duration::rep max, std::string what) {
  return [=](base::Settings& settings, const std::string& value) -> std::optional<std::string> {
    auto number = parseNumber<typename Duration::rep>(value, min, max);
    if (!number) return needsButGot(what, value);
    settings.*field = Duration(*number);
    return std::nullopt;
  };
}

FlagReader readRateLimit(base::RateLimit base::Settings::*field);
// Any text, the empty one included.
FlagReader readText(std::string base::Settings::*field);
// Text that is not empty; an empty value "needs WHAT".
FlagReader readNonEmpty(std::string base::Settings::*field, std::string what);
// Text that valid() takes; any other "needs WHAT, got ...".
FlagReader readChecked(std::string base::Settings::*field, bool (*valid)(std::string_view),
                       std::string what);
// Text that valid() takes, added to the list in field; the flag may be given again.
FlagReader readRepeated(std::vector<std::string> base::Settings::*field,
                        bool (*valid)(std::string_view), std::string what);
// A flag without a value that turns field on.
FlagReader readSwitch(bool base::Settings::*field);

}  // namespace moravel::app
