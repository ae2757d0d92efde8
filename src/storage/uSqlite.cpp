/*
 * Owns SQLite connection and statement handles, a transaction guard, and a WAL checkpointer. Start
 * opens a second connection to the same file, starts a thread, and installs OnCommit as the
 * writer's WAL hook. OnCommit either does nothing, checkpoints inline, or sets FDue and wakes Run,
 * which checkpoints on the second connection. Stop must run before the writer is closed: it
 * restores the engine's own checkpoints, ends the thread and closes the second connection.
 */
#include "uSqlite.h"

int TSqliteConnection::Open(const QString& path) {
  // Closing first keeps a reopen from leaking the previous handle.
  Close();
  const QByteArray name = path.toUtf8();
  // With NOMUTEX the engine does not serialize this connection, so only one thread at a time may
  // use it.
  const int rc = sqlite3_open_v2(name.constData(), &FDb,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return rc;
  // Extended codes are on, so callers mask with 0xff to get the primary code, as the schema set-up
  // does for SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(FDb, 1);
  return rc;
}

void TSqliteConnection::Close() {
  if (FDb) sqlite3_close_v2(FDb);
  FDb = nullptr;
}

int TSqliteConnection::Exec(const char* sql) {
  if (!FDb) return SQLITE_MISUSE;
  return sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr);
}

QString TSqliteConnection::ErrorMessage() const {
  return FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("database is not open");
}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    FStmt = other.FStmt;
    other.FStmt = nullptr;
  }
  return *this;
}

int TSqliteStatement::Prepare(const TSqliteConnection& db, std::string_view sql, bool persistent) {
  // Any earlier statement is finalized first, so a failed prepare leaves none.
  Finalize();
  if (!db.IsOpen()) return SQLITE_MISUSE;
  return sqlite3_prepare_v3(db.Handle(), sql.data(), static_cast<int>(sql.size()),
                            persistent ? SQLITE_PREPARE_PERSISTENT : 0, &FStmt, nullptr);
}

void TSqliteStatement::Finalize() {
  if (FStmt) sqlite3_finalize(FStmt);
  FStmt = nullptr;
}

int TSqliteStatement::Bind(int index, const QString& text) {
  // The UTF-8 temporary dies when this call returns; the other overload binds it with
  // SQLITE_TRANSIENT, which makes the engine copy it.
  return Bind(index, text.toUtf8());
}

int TSqliteStatement::Bind(int index, const QByteArray& utf8) {
  // A null QByteArray still binds as an empty text, never as NULL.
  return sqlite3_bind_text(FStmt, index, utf8.constData() ? utf8.constData() : "", utf8.size(),
                           SQLITE_TRANSIENT);
}

void TSqliteStatement::Reset() {
  if (!FStmt) return;
  sqlite3_reset(FStmt);
  // A reset alone keeps the bindings; this also sets every parameter to NULL.
  sqlite3_clear_bindings(FStmt);
}

int TSqliteStatement::ColumnIndex(const char* name) const {
  const int n = ColumnCount();
  for (int i = 0; i < n; ++i)
    if (sqlite3_stricmp(sqlite3_column_name(FStmt, i), name) == 0) return i;
  return -1;
}

std::string_view TSqliteStatement::ColumnUtf8(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, col));
  // NULL gives an empty view, the same as empty text; use IsNull to tell them apart.
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(FStmt, col)));
}

QString TSqliteStatement::ColumnText(int col) const {
  const std::string_view s = ColumnUtf8(col);
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

TSqliteTransaction::TSqliteTransaction(TSqliteConnection& db) : FDb(db) {
  // IMMEDIATE takes the write lock now. If it fails (for example, busy), the guard stays inactive
  // and does nothing on destruction.
  FActive = FDb.Exec("BEGIN IMMEDIATE") == SQLITE_OK;
}

TSqliteTransaction::~TSqliteTransaction() {
  if (FActive) FDb.Exec("ROLLBACK");
}

int TSqliteTransaction::Commit() {
  if (!FActive) return SQLITE_MISUSE;
  const int rc = FDb.Exec("COMMIT");
  // A failed commit leaves the guard active, so the destructor rolls back.
  if (rc == SQLITE_OK) FActive = false;
  return rc;
}

// ---------------------------------------------------------------------------------------------
// TWalCheckpointer

bool TWalCheckpointer::Start(TSqliteConnection& db, const QString& path, int frames) {
  // Stopping first keeps a second Start from leaving two threads and hooks.
  Stop();
  if (!db.IsOpen() || FOwn.Open(path) != SQLITE_OK) {
    FOwn.Close();
    return false;
  }
  FOwn.Exec("PRAGMA synchronous=NORMAL");
  FWriter = db.Handle();
  FFrames = frames;
  FStop = FDue = false;
  FThread = std::thread([this] { Run(); });
  // The hook goes in last and takes the place of the engine's automatic checkpoint.
  sqlite3_wal_hook(FWriter, &TWalCheckpointer::OnCommit, this);
  return true;
}

void TWalCheckpointer::Stop() {
  if (!FThread.joinable()) return;
  // The engine's own hook replaces this one: commits checkpoint by themselves again.
  sqlite3_wal_autocheckpoint(FWriter, FFrames);
  {
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
  }
  FWake.notify_all();
  // The thread uses FOwn, so it is joined before FOwn is closed.
  FThread.join();
  FOwn.Close();
  FWriter = nullptr;
}

int TWalCheckpointer::Runs() const {
  std::lock_guard<std::mutex> g(FLock);
  return FRuns;
}

int TWalCheckpointer::OnCommit(void* self, sqlite3* db, const char* name, int frames) {
  auto* c = static_cast<TWalCheckpointer*>(self);
  // With FFrames 1000: below 1000 pages nothing happens, 1000 to 3999 wake the thread, and 4000 or
  // more checkpoint inline.
  if (frames < c->FFrames) return SQLITE_OK;
  // The log starts over only once it was copied to its end; under a steady stream of commits the
  // thread is always a few commits behind. Well past its size the commit finishes the copy (little
  // is left by then), as the engine would, so the log cannot grow without bound.
  if (frames >= 4 * c->FFrames) {
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  {
    std::lock_guard<std::mutex> g(c->FLock);
    c->FDue = true;
  }
  c->FWake.notify_one();
  return SQLITE_OK;
}

void TWalCheckpointer::Run() {
  std::unique_lock<std::mutex> g(FLock);
  for (;;) {
    // The predicate covers spurious wakeups and a signal sent before the thread waited.
    FWake.wait(g, [this] { return FStop || FDue; });
    if (FStop) return;
    // Cleared before unlocking, so a commit during this checkpoint requests another run.
    FDue = false;
    // Unlocked so OnCommit never waits behind the disk work.
    g.unlock();
    sqlite3_wal_checkpoint_v2(FOwn.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    g.lock();
    ++FRuns;
  }
}
