#pragma once
// A thin RAII layer over the SQLite C API: a connection, a prepared statement, a transaction guard.
// Nothing here throws; callers look at the result codes.
#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

class TSqliteConnection {
 public:
  TSqliteConnection() = default;
  ~TSqliteConnection() { Close(); }
  TSqliteConnection(const TSqliteConnection&) = delete;
  TSqliteConnection& operator=(const TSqliteConnection&) = delete;

  // SQLITE_OK or the engine's code; the file is created when missing.
  int Open(const QString& path);
  void Close();
  bool IsOpen() const { return FDb != nullptr; }
  sqlite3* Handle() const { return FDb; }
  // Runs one or more statements without results.
  int Exec(const char* sql);
  QString ErrorMessage() const;
  int64_t Changes() const { return FDb ? sqlite3_changes64(FDb) : 0; }

 private:
  sqlite3* FDb = nullptr;
};

class TSqliteStatement {
 public:
  TSqliteStatement() = default;
  ~TSqliteStatement() { Finalize(); }
  TSqliteStatement(TSqliteStatement&& other) noexcept : FStmt(other.FStmt) { other.FStmt = nullptr; }
  TSqliteStatement& operator=(TSqliteStatement&& other) noexcept;
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  // `persistent`: kept for many runs (the engine places it out of its short-lived memory).
  int Prepare(const TSqliteConnection& db, std::string_view sql, bool persistent = false);
  void Finalize();
  bool IsPrepared() const { return FStmt != nullptr; }
  sqlite3_stmt* Handle() const { return FStmt; }

  // Parameters are numbered from 1. Texts are bound as UTF-8 copies.
  int Bind(int index, const QString& text);
  int Bind(int index, const QByteArray& utf8);
  int Bind(int index, int64_t value) { return sqlite3_bind_int64(FStmt, index, value); }
  int Bind(int index, int value) { return sqlite3_bind_int(FStmt, index, value); }
  int Bind(int index, double value) { return sqlite3_bind_double(FStmt, index, value); }
  int BindNull(int index) { return sqlite3_bind_null(FStmt, index); }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(FStmt); }
  // Ready for another run; the bindings are cleared as well.
  void Reset();

  int ColumnCount() const { return sqlite3_column_count(FStmt); }
  // Column index by name, ignoring case; -1 when missing.
  int ColumnIndex(const char* name) const;
  bool IsNull(int col) const { return sqlite3_column_type(FStmt, col) == SQLITE_NULL; }
  QString ColumnText(int col) const;
  // The raw UTF-8 bytes, valid until the next step.
  std::string_view ColumnUtf8(int col) const;
  int64_t ColumnInt64(int col) const { return sqlite3_column_int64(FStmt, col); }
  int ColumnInt(int col) const { return sqlite3_column_int(FStmt, col); }
  double ColumnDouble(int col) const { return sqlite3_column_double(FStmt, col); }

 private:
  sqlite3_stmt* FStmt = nullptr;
};

// Rolls back unless committed. Begin IMMEDIATE so a writer never fails half-way on a lock upgrade.
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(TSqliteConnection& db);
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
  bool Active() const { return FActive; }
  int Commit();

 private:
  TSqliteConnection& FDb;
  bool FActive = false;
};

// Checkpoints of a WAL database on a thread of their own. A commit that finds the log long only
// wakes the thread; copying the log back into the database, with its fsyncs, then happens on a
// second connection outside the writers' lock, so no commit waits for the disk on their behalf.
class TWalCheckpointer {
 public:
  TWalCheckpointer() = default;
  ~TWalCheckpointer() { Stop(); }
  TWalCheckpointer(const TWalCheckpointer&) = delete;
  TWalCheckpointer& operator=(const TWalCheckpointer&) = delete;

  // Takes over the checkpoints of `db`, an open WAL connection to `path`, once the log holds
  // `frames` pages. False (and the engine's own checkpoints kept) when the second connection fails.
  bool Start(TSqliteConnection& db, const QString& path, int frames = 1000);
  // Ends the thread; `db`, still open, gets the engine's own checkpoints back. Call before closing it.
  void Stop();
  // Checkpoints the thread has run so far.
  int Runs() const;

 private:
  static int OnCommit(void* self, sqlite3* db, const char* name, int frames);
  void Run();

  sqlite3* FWriter = nullptr;
  TSqliteConnection FOwn;
  int FFrames = 1000;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FDue = false;
  bool FStop = false;
  int FRuns = 0;
  std::thread FThread;
};
