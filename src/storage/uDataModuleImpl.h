#pragma once
// The database's inside, shared by its units (connection in uDataModule.cpp, accounts in
// uDataModuleAccounts.cpp, calls in uDataModuleCalls.cpp); nothing outside src/storage includes it.
#include "uDataModule.h"
#include "uDateTime.h"
#include "uPasswordHash.h"
#include "uSqlite.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace DataModuleSql {

// Keeps the statement reusable however the operation leaves it.
struct TResetGuard {
  TSqliteStatement& s;
  ~TResetGuard() { s.Reset(); }
};

// Statements are found again by their SQL text, without building a string for the look-up.
struct TSqlHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
};

// Binds values to ?1, ?2, ... in order; an empty optional binds NULL.
inline void BindAll(TSqliteStatement&, int) {}
template <class T, class... Rest>
void BindAll(TSqliteStatement& q, int index, const T& value, const Rest&... rest) {
  if constexpr (requires { value.has_value(); }) {
    if (value)
      q.Bind(index, *value);
    else
      q.BindNull(index);
  } else {
    q.Bind(index, value);
  }
  BindAll(q, index + 1, rest...);
}

// A stored date-time text as an OLE date; 0 for a missing column.
inline double ColDate(const TSqliteStatement& q, int col) {
  if (col < 0) return 0;
  const std::string_view s = q.ColumnUtf8(col);
  return TextToOleDate(s.data(), s.size());
}

// What Step returns when the database is not open (no engine code has this value).
constexpr int kNotOpen = -1;

}  // namespace DataModuleSql

struct TDataModule1::TImpl {
  std::recursive_mutex FLock;
  TSqliteConnection FDb;
  QString FPath;
  std::unordered_map<std::string, TSqliteStatement, DataModuleSql::TSqlHash, std::equal_to<>>
      FStatements;  // by SQL text
  mutable std::mutex FErrorLock;
  QString FLastError;
  std::function<double()> FNow = NowOleDate;

  TLoginCache FLogins;
  TWalCheckpointer FCheckpoints;

  // A second connection for the call lists' reads, with its own lock and statements: WAL lets it
  // read while the first one writes, so a list read (seconds for a whole history) never holds up an
  // agent's call being stored, nor a write the list. Closed when the database is not in WAL mode;
  // the reads then go through the first connection.
  std::mutex FReadLock;
  TSqliteConnection FReadDb;
  std::unordered_map<std::string, TSqliteStatement, DataModuleSql::TSqlHash, std::equal_to<>>
      FReadStatements;  // by SQL text

  // The clock (SetClock replaces it under the lock).
  double Now() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return FNow();
  }

  bool Fail() { return Fail(FDb); }
  bool Fail(const TSqliteConnection& db) {
    const QString text = db.ErrorMessage();
    std::lock_guard<std::mutex> g(FErrorLock);
    FLastError = text;
    return false;
  }
  // A statement prepared once and kept; nullptr when it cannot be prepared.
  TSqliteStatement* Cached(std::string_view sql) { return Cached(FDb, FStatements, sql); }
  template <class Map>
  TSqliteStatement* Cached(TSqliteConnection& db, Map& statements, std::string_view sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) return &it->second;
    TSqliteStatement s;
    if (s.Prepare(db, sql, true) != SQLITE_OK) return Fail(db), nullptr;
    return &statements.emplace(std::string(sql), std::move(s)).first->second;
  }

  // The one sequence behind every statement: under the lock, when the database is open, the cached
  // statement, `bind` fills its parameters, each row goes to `row` (false stops the read), and the
  // statement is reset for the next use however this ends. Returns SQLITE_DONE (every row seen or
  // the read stopped), kNotOpen, or the engine's error code, then recorded as the last error.
  template <class Bind, class Row>
  int Step(std::string_view sql, Bind&& bind, Row&& row) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!FDb.IsOpen()) return DataModuleSql::kNotOpen;
    TSqliteStatement* q = Cached(sql);
    return q ? StepRows(FDb, *q, bind, row) : SQLITE_ERROR;
  }
  // Step for a read of the call lists: the same on the reading connection, under its own lock.
  template <class Bind, class Row>
  int ReadStep(std::string_view sql, Bind&& bind, Row&& row) {
    std::unique_lock<std::mutex> g(FReadLock);
    if (!FReadDb.IsOpen()) {
      g.unlock();
      return Step(sql, bind, row);
    }
    TSqliteStatement* q = Cached(FReadDb, FReadStatements, sql);
    return q ? StepRows(FReadDb, *q, bind, row) : SQLITE_ERROR;
  }
  // The part both share, with the connection's lock held: bind, each row to `row`, the error
  // recorded, the statement reset however it ends.
  template <class Bind, class Row>
  int StepRows(const TSqliteConnection& db, TSqliteStatement& q, Bind& bind, Row& row) {
    DataModuleSql::TResetGuard r{q};
    bind(q);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW)
      if (!row(static_cast<const TSqliteStatement&>(q))) return SQLITE_DONE;
    if (rc != SQLITE_DONE) Fail(db);
    return rc;
  }
  // Opens the reading connection on FPath once the first one has set the database up (under FLock).
  void OpenReader();
  void CloseReader() {
    std::lock_guard<std::mutex> g(FReadLock);
    FReadStatements.clear();
    FReadDb.Close();
  }

  // A read with its values bound to ?1.. in order.
  template <class Row, class... A>
  int Query(std::string_view sql, Row&& row, const A&... values) {
    return Step(sql, [&](TSqliteStatement& q) { DataModuleSql::BindAll(q, 1, values...); }, row);
  }
  // A write with its values bound to ?1.. in order; true when it ran to its end.
  template <class... A>
  bool Exec(std::string_view sql, const A&... values) {
    return Query(sql, [](const TSqliteStatement&) { return true; }, values...) == SQLITE_DONE;
  }
  // `body` in one IMMEDIATE transaction under the lock: committed when it returns true, rolled back
  // otherwise. False when the database is closed or anything failed.
  template <class F>
  bool InTransaction(F&& body) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!FDb.IsOpen()) return false;
    TSqliteTransaction tx(FDb);
    if (!tx.Active()) return Fail();
    if (!body()) return false;
    return tx.Commit() == SQLITE_OK || Fail();
  }
  // Statements without values or results (pragmas), not kept.
  bool Run(const char* sql) { return FDb.Exec(sql) == SQLITE_OK || Fail(); }
};
