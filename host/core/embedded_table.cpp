/*
 * Looks a key up by binary search, so a table whose files are not sorted by key can miss entries.
 */
#include "core/embedded_table.h"

#include <algorithm>

namespace moravel {

const EmbeddedFile* EmbeddedTable::find(std::string_view key) const {
  const auto it =
      std::lower_bound(files.begin(), files.end(), key,
                       [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
  if (it == files.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace moravel
