#include "uSqlite.h"

int TSqliteConnection::Open(const QString& path) {
  Close();
  const QByteArray name = path.toUtf8();
  const int rc = sqlite3_open_v2(name.constData(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_extended_result_codes(db_, 1);
  return rc;
}

void TSqliteConnection::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int TSqliteConnection::Exec(const char* sql) {
  if (!db_) return SQLITE_MISUSE;
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

QString TSqliteConnection::ErrorMessage() const {
  return db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("database is not open");
}

TSqliteStatement& TSqliteStatement::operator=(TSqliteStatement&& other) noexcept {
  if (this != &other) {
    Finalize();
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

int TSqliteStatement::Prepare(const TSqliteConnection& db, std::string_view sql, bool persistent) {
  Finalize();
  if (!db.IsOpen()) return SQLITE_MISUSE;
  return sqlite3_prepare_v3(db.Handle(), sql.data(), static_cast<int>(sql.size()),
                            persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
}

void TSqliteStatement::Finalize() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

int TSqliteStatement::Bind(int index, const QString& text) {
  return Bind(index, text.toUtf8());
}

int TSqliteStatement::Bind(int index, const QByteArray& utf8) {
  // A null QByteArray still binds as an empty text, never as NULL.
  return sqlite3_bind_text(stmt_, index, utf8.constData() ? utf8.constData() : "", utf8.size(),
                           SQLITE_TRANSIENT);
}

void TSqliteStatement::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int TSqliteStatement::ColumnIndex(const char* name) const {
  const int n = ColumnCount();
  for (int i = 0; i < n; ++i)
    if (sqlite3_stricmp(sqlite3_column_name(stmt_, i), name) == 0) return i;
  return -1;
}

std::string_view TSqliteStatement::ColumnUtf8(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

QString TSqliteStatement::ColumnText(int col) const {
  const std::string_view s = ColumnUtf8(col);
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

TSqliteTransaction::TSqliteTransaction(TSqliteConnection& db) : db_(db) {
  active_ = db_.Exec("BEGIN IMMEDIATE") == SQLITE_OK;
}

TSqliteTransaction::~TSqliteTransaction() {
  if (active_) db_.Exec("ROLLBACK");
}

int TSqliteTransaction::Commit() {
  if (!active_) return SQLITE_MISUSE;
  const int rc = db_.Exec("COMMIT");
  if (rc == SQLITE_OK) active_ = false;
  return rc;
}
