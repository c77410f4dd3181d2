#include "app/flag_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/cli.h"

namespace moravel::app {
namespace {

// The flag cell (without its value) of a README row, and its cells as written.
struct ReadmeRow {
  std::string flagCell;
  std::string defaultCell;
};

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The rows of server/README.md's flag table, by flag name.
std::map<std::string, ReadmeRow> readmeFlagRows() {
  std::ifstream file(MORAVEL_SERVER_README);
  std::map<std::string, ReadmeRow> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("| `--", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(trim(cell));
    const std::string flagCell = cells.at(0);
    const std::string name = flagCell.substr(1, flagCell.find_first_of(" `", 1) - 1);
    rows[name] = {flagCell, cells.at(1)};
  }
  return rows;
}

// The default cell the README should show for a flag.
std::string expectedDefaultCell(const Flag& flag) {
  if (!flag.defaultValue.empty()) return "`" + std::string(flag.defaultValue) + "`";
  if (!flag.defaultNote.empty()) return std::string(flag.defaultNote);
  return flag.placeholder.empty() ? "off" : "none";
}

std::string usageOf(const Flag& flag) {
  std::string text(flag.name);
  if (!flag.placeholder.empty()) text += " " + std::string(flag.placeholder);
  return text;
}

// A default that --help and the README state but the settings do not use misleads operators.
TEST(FlagTable, StatedDefaultsAreTheSettingsDefaults) {
  for (const Flag& flag : flagTable()) {
    if (flag.defaultValue.empty()) continue;
    base::Settings settings;
    EXPECT_EQ(flag.read(settings, std::string(flag.defaultValue)), std::nullopt) << flag.name;
    EXPECT_TRUE(settings == base::Settings{}) << flag.name << " " << flag.defaultValue;
  }
}

TEST(FlagTable, ReadmeTableAgreesWithIt) {
  auto rows = readmeFlagRows();
  ASSERT_FALSE(rows.empty()) << "no flag table in " << MORAVEL_SERVER_README;
  for (const Flag& flag : flagTable()) {
    if (!flag.read) continue;  // --help is not a setting
    auto row = rows.find(std::string(flag.name));
    if (row == rows.end()) {
      ADD_FAILURE() << flag.name << " has no row in the README";
      continue;
    }
    EXPECT_EQ(row->second.flagCell, "`" + usageOf(flag) + "`") << flag.name;
    EXPECT_EQ(row->second.defaultCell, expectedDefaultCell(flag)) << flag.name;
    rows.erase(row);
  }
  for (const auto& [name, row] : rows) ADD_FAILURE() << name << " is in the README only";
}

TEST(FlagTable, HelpListsEachFlagOnceWithItsDefault) {
  const std::string help = usageText();
  for (const Flag& flag : flagTable()) {
    const std::string start = "\n  " + usageOf(flag) + "  ";
    const auto at = help.find(start);
    ASSERT_NE(at, std::string::npos) << flag.name;
    EXPECT_EQ(help.find(start, at + 1), std::string::npos) << flag.name;
    // The description, with its continuation lines, up to the next flag.
    const auto next = help.find("\n  --", at + 1);
    const std::string entry =
        std::regex_replace(help.substr(at, next - at), std::regex("\n +"), " ");
    EXPECT_NE(entry.find(std::string(flag.summary)), std::string::npos) << flag.name;
    if (!flag.defaultValue.empty()) {
      EXPECT_NE(entry.find("(default " + std::string(flag.defaultValue) + ")"), std::string::npos)
          << flag.name;
    }
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;
}

}  // namespace
}  // namespace moravel::app
