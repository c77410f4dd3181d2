#pragma once

#include <memory>
#include <string>

#include "identity/key_bindings.h"

struct sqlite3;

namespace moravel::identity {

// Bindings kept in `identities.sqlite3` inside a state folder, so they survive restarts. Each
// new binding is written before the registration is accepted.
class SqliteKeyBindings : public ImmediateKeyBindings {
 public:
  // Opens (creating the folder's database when needed); null with `error` set when it cannot.
  static std::unique_ptr<SqliteKeyBindings> open(const std::string& stateDir, std::string& error);
  ~SqliteKeyBindings() override;

  std::optional<std::string> find(const std::string& userId) override;
  bool record(const std::string& userId, const std::string& key) override;

 private:
  explicit SqliteKeyBindings(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace moravel::identity
