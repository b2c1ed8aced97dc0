/*
 * Wraps a SQLite connection and its prepared statements so that each releases itself when it goes
 * out of scope. A SqliteStatement finalizes its statement when destroyed, and a move hands that
 * statement to the new object. SqliteDb keeps the error text of the last failure, while Number
 * prepares a one-off statement on the connection and reads a single value from it.
 */
#include "sqlite_db.h"

namespace oxak7::gateway {

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) {
  // A failed prepare may still leave a pointer here, so it is finalized and cleared; callers must
  // then check Ok() before stepping.
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept : statement_(other.statement_) {
  other.statement_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // Without this guard, moving an object into itself would finalize the statement it is meant to
  // keep.
  if (this != &other) {
    sqlite3_finalize(statement_);
    statement_ = other.statement_;
    other.statement_ = nullptr;
  }
  return *this;
}

std::string SqliteStatement::Text(int column) {
  const auto* text = sqlite3_column_text(statement_, column);
  // A NULL column and empty text both come back as an empty string; use Type() to tell them apart.
  if (text == nullptr) return {};
  // The length comes from sqlite3_column_bytes, so text with embedded NUL bytes is kept whole.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

int SqliteDb::Open(const std::string& path, bool readOnly) {
  // Closing first means that calling Open again does not leak the earlier handle.
  Close();
  const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even when it fails, and that handle's message is more
    // specific; the handle must still be closed.
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    Close();
    return rc;
  }
  sqlite3_extended_result_codes(db_, 1);
  // A writer's short lock (a checkpoint) is waited for rather than failed on.
  sqlite3_busy_timeout(db_, 2000);
  return SQLITE_OK;
}

void SqliteDb::Close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int SqliteDb::Exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) NoteError(rc);
  return rc;
}

// Returns `fallback` when the prepare fails, the step errs or there is no row; a NULL value in the
// first column reads as 0.
std::int64_t SqliteDb::Number(const char* sql, std::int64_t fallback) {
  SqliteStatement statement(db_, sql);
  if (!statement.Ok() || statement.Step() != SQLITE_ROW) return fallback;
  return statement.Int(0);
}

void SqliteDb::NoteError(int code) {
  error_ = db_ != nullptr ? std::string(sqlite3_errmsg(db_)) : std::string(sqlite3_errstr(code));
}

}  // namespace oxak7::gateway
