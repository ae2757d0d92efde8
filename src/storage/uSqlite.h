#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement, a transaction guard.
// Nothing here throws; callers look at the result codes.
#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

class TSqliteConnection {
 public:
  TSqliteConnection() = default;
  ~TSqliteConnection() { Close(); }
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  // SQLITE_OK or the engine's code; the file is created when missing.
  int Open(const QString& path);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* Handle() const { return db_; }
  // Runs one or more statements without results.
  int Exec(const char* sql);
  QString ErrorMessage() const;
  int64_t Changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

 private:
  sqlite3* db_ = nullptr;
};

class TSqliteStatement {
 public:
  TSqliteStatement() = default;
  ~TSqliteStatement() { Finalize(); }
  TSqliteStatement(TSqliteStatement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  TSqliteStatement& operator=(TSqliteStatement&& other) noexcept;
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // `persistent`: kept for many runs (the engine places it out of its short-lived memory).
  int Prepare(const TSqliteConnection& db, std::string_view sql, bool persistent = false);
  void Finalize();
  bool IsPrepared() const { return stmt_ != nullptr; }
  sqlite3_stmt* Handle() const { return stmt_; }

  // Parameters are numbered from 1. Texts are bound as UTF-8 copies.
  int Bind(int index, const QString& text);
  int Bind(int index, const QByteArray& utf8);
  int Bind(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }
  int Bind(int index, int value) { return sqlite3_bind_int(stmt_, index, value); }
  int Bind(int index, double value) { return sqlite3_bind_double(stmt_, index, value); }
  int BindNull(int index) { return sqlite3_bind_null(stmt_, index); }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  // Ready for another run; the bindings are cleared as well.
  void Reset();

  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  // Column index by name, ignoring case; -1 when missing.
  int ColumnIndex(const char* name) const;
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  QString ColumnText(int col) const;
  // The raw UTF-8 bytes, valid until the next step.
  std::string_view ColumnUtf8(int col) const;
  int64_t ColumnInt64(int col) const { return sqlite3_column_int64(stmt_, col); }
  int ColumnInt(int col) const { return sqlite3_column_int(stmt_, col); }
  double ColumnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed. Begin IMMEDIATE so a writer never fails half-way on a lock upgrade.
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(TSqliteConnection& db);
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
  bool Active() const { return active_; }
  int Commit();

 private:
  TSqliteConnection& db_;
  bool active_ = false;
};
