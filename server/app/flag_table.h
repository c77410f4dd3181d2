#pragma once

#include <span>
#include <string_view>

#include "app/flag_readers.h"

namespace moravel::app {

// One flag of moravel-signal. The table of them is the one place a flag is declared: the parser,
// --help and the check of the README's table all read it.
struct Flag {
  std::string_view name;          // "--port"
  std::string_view placeholder;   // what its value looks like ("N"); empty when it takes none
  std::string_view summary;       // its line in --help, without the default
  std::string_view defaultValue;  // the default as one would type it ("3000"), if it has one
  std::string_view defaultNote;   // a default that is no value ("one per core"), if it has one
  FlagReader read;                // null for --help, which only the parser acts on
};

// Every flag, in the order --help lists them.
std::span<const Flag> flagTable();
// The flag of that name, or null.
const Flag* findFlag(std::string_view name);

}  // namespace moravel::app
