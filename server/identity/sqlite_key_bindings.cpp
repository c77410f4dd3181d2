/*
 * Keeps key bindings in one SQLite table, with user_id as primary key so that an identifier has at
 * most one row. Opening prepares file and schema and hands the connection to the object, which
 * closes it on destruction. Each lookup or insert finalizes its own statement before returning, so
 * none is left open at that close.
 */
#include "identity/sqlite_key_bindings.h"

#include <sqlite3.h>

#include <filesystem>

namespace moravel::identity {
namespace {

struct Statement {
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
  ~Statement() { sqlite3_finalize(stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void bindText(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need not outlive the
    // call.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  sqlite3_stmt* stmt = nullptr;
};

}  // namespace

std::unique_ptr<SqliteKeyBindings> SqliteKeyBindings::open(const std::string& stateDir,
                                                           std::string& error) {
  // With ec a failure here does not throw; a folder that is still missing makes the open below
  // fail.
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  const std::string path = (std::filesystem::path(stateDir) / "identities.sqlite3").string();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    // A failed open can still leave a handle to close, and its error text has to be copied first.
    sqlite3_close(db);
    return nullptr;
  }
  // Another process holding the file briefly (a backup, the sqlite3 shell) is waited for.
  sqlite3_busy_timeout(db, 2000);
  char* message = nullptr;
  if (sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL;"
                   "CREATE TABLE IF NOT EXISTS key_bindings ("
                   "  user_id TEXT PRIMARY KEY,"
                   "  public_key TEXT NOT NULL,"
                   "  bound_at INTEGER NOT NULL DEFAULT (strftime('%s','now')))",
                   nullptr, nullptr, &message) != SQLITE_OK) {
    error = "cannot prepare " + path + ": " + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<SqliteKeyBindings>(new SqliteKeyBindings(db));
}

SqliteKeyBindings::~SqliteKeyBindings() {
  sqlite3_close(db_);
}

std::optional<std::string> SqliteKeyBindings::find(const std::string& userId) {
  Statement query(db_, "SELECT public_key FROM key_bindings WHERE user_id = ?1");
  query.bindText(1, userId);
  if (sqlite3_step(query.stmt) != SQLITE_ROW) return std::nullopt;
  // SQLite frees this text when the statement is finalized, so the result is a copy.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.stmt, 0));
  return std::string(text ? text : "");
}

bool SqliteKeyBindings::record(const std::string& userId, const std::string& key) {
  Statement insert(db_, "INSERT OR IGNORE INTO key_bindings (user_id, public_key) VALUES (?1, ?2)");
  insert.bindText(1, userId);
  insert.bindText(2, key);
  // An ignored insert also ends in SQLITE_DONE, so true does not tell whether `key` was stored;
  // bind() reads the row back to find out.
  return sqlite3_step(insert.stmt) == SQLITE_DONE;
}

}  // namespace moravel::identity
