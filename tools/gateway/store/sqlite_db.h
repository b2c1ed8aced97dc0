// A thin hold on SQLite: a connection and prepared statements that close
// themselves, and the error text of the last failure.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace oxak7::gateway {

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(sqlite3* db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;

  bool Ok() const { return statement_ != nullptr; }
  sqlite3_stmt* Get() { return statement_; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(statement_); }
  void Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Bind(int index, double value) { sqlite3_bind_double(statement_, index, value); }
  void Bind(int index, const std::string& value) {
    sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void BindNull(int index) { sqlite3_bind_null(statement_, index); }
  std::int64_t Int(int column) { return sqlite3_column_int64(statement_, column); }
  double Real(int column) { return sqlite3_column_double(statement_, column); }
  std::string Text(int column);
  int Type(int column) { return sqlite3_column_type(statement_, column); }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteDb {
 public:
  SqliteDb() = default;
  ~SqliteDb() { Close(); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // SQLITE_OK or the error code; `Error()` says why.
  int Open(const std::string& path, bool readOnly);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Get() { return db_; }
  // Runs statements that return nothing; SQLITE_OK or the error code.
  int Exec(const char* sql);
  // The first column of the first row of `sql`, or `fallback`.
  std::int64_t Number(const char* sql, std::int64_t fallback = 0);
  const std::string& Error() const { return error_; }
  void NoteError(int code);  // keeps sqlite's text of the connection's last error

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace oxak7::gateway
