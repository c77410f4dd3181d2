#include "app/cli.h"

#include <set>

#include "app/flag_table.h"

namespace moravel::app {
namespace {

// Where a --help description starts, and the width it is wrapped to (help2man reads it too).
constexpr std::size_t kDescriptionColumn = 26;
constexpr std::size_t kHelpWidth = 100;

// Flags whose pairing or dependency the values alone do not show; nothing when they agree.
std::optional<std::string> checkCombination(const base::Settings& settings,
                                            const std::set<std::string_view>& given) {
  if (settings.tlsCert.empty() != settings.tlsKey.empty()) {
    return "--tls-cert and --tls-key must be given together";
  }
  if (settings.turnUrls.empty() != settings.turnSecretFile.empty()) {
    return "--turn-url and --turn-secret-file must be given together";
  }
  if (!settings.instanceId.empty() && settings.redisUrl.empty()) {
    return "--instance-id needs --redis";
  }
  const bool heartbeatGiven =
      given.count("--heartbeat-interval") || given.count("--heartbeat-lifetime");
  if (heartbeatGiven && settings.redisUrl.empty()) {
    return "--heartbeat-interval and --heartbeat-lifetime need --redis";
  }
  // One late renewal must not make a live instance look dead.
  if (settings.heartbeatLifetime < 2 * settings.heartbeatInterval) {
    return "--heartbeat-lifetime must be at least twice --heartbeat-interval";
  }
  return std::nullopt;
}

// "(default 3000)", "(default: one per core)", or nothing.
std::string defaultText(const Flag& flag) {
  if (!flag.defaultValue.empty()) return " (default " + std::string(flag.defaultValue) + ")";
  if (!flag.defaultNote.empty()) return " (default: " + std::string(flag.defaultNote) + ")";
  return "";
}

// Appends text to out word by word from column on, continuing lines under kDescriptionColumn
// once kHelpWidth is reached.
void appendWrapped(std::string& out, std::size_t column, std::string_view text) {
  bool lineStart = true;
  while (!text.empty()) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (!lineStart && column + 1 + word.size() > kHelpWidth) {
      out += '\n';
      out.append(kDescriptionColumn, ' ');
      column = kDescriptionColumn;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
  }
}

std::string usageLine(const Flag& flag) {
  std::string line = "  " + std::string(flag.name);
  if (!flag.placeholder.empty()) line += " " + std::string(flag.placeholder);
  // At least two spaces before the description, so that help2man tells them apart.
  line.append(line.size() + 2 <= kDescriptionColumn ? kDescriptionColumn - line.size() : 2, ' ');
  appendWrapped(line, line.size(), std::string(flag.summary) + defaultText(flag));
  return line + "\n";
}

}  // namespace

std::string usageText() {
  std::string text = "Usage: moravel-signal [options]\n";
  for (const Flag& flag : flagTable()) text += usageLine(flag);
  return text;
}

CliResult parseCommandLine(const std::vector<std::string>& args) {
  CliResult result;
  base::Settings settings;
  std::set<std::string_view> given;
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // -h is the one short form, kept for habit's sake.
    const Flag* flag = findFlag(name == "-h" ? "--help" : name);
    if (!flag) return fail("unknown option '" + name + "'");
    if (!flag->read) {
      result.help = true;
      return result;
    }
    if (flag->placeholder.empty()) {
      if (value) return fail(name + " takes no value");
    } else if (!value) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      value = args[++i];
    }
    if (auto refusal = flag->read(settings, value.value_or(""))) return fail(name + " " + *refusal);
    given.insert(flag->name);
  }
  if (auto refusal = checkCombination(settings, given)) return fail(*refusal);
  result.settings = settings;
  return result;
}

}  // namespace moravel::app
