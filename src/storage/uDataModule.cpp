#include "uDataModule.h"

#include "uDataModuleImpl.h"
#include "uLog.h"
#include "uSchema.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

// The connection and the schema; the account operations are in uDataModuleAccounts.cpp, the call
// operations in uDataModuleCalls.cpp.

TDataModule1* DataModule1 = nullptr;

static_assert(TDataModule1::SchemaVersion == kSchemaVersion);

TDataModule1::TDataModule1() : d(std::make_unique<TImpl>()) {
}

TDataModule1::~TDataModule1() {
  std::lock_guard<std::recursive_mutex> g(d->FLock);
  d->CloseReader();
  d->FCheckpoints.Stop();
  d->FStatements.clear();
  d->FDb.Close();
}

QString TDataModule1::DefaultDatabasePath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  QDir().mkpath(folder);
  return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("ZelkServerDatabase.db")));
}

bool TDataModule1::ConnectDatabase(const QString& path) {
  std::lock_guard<std::recursive_mutex> g(d->FLock);
  d->CloseReader();
  d->FCheckpoints.Stop();
  d->FStatements.clear();
  d->FDb.Close();
  d->FPath = path.isEmpty() ? DefaultDatabasePath() : path;
  // A new database is private to the server's user (its -wal and -shm take its mode); an existing
  // one keeps the mode the operator gave it.
  if (!QFileInfo::exists(d->FPath)) {
    QFile create(d->FPath);
    create.open(QIODevice::WriteOnly | QIODevice::NewOnly, TUtils::PrivateFile);
  } else if (TUtils::OthersCanRead(d->FPath)) {
    Log({"The database can be read by other users; left as it is:", d->FPath}, LOG_ERROR);
  }
  // A file that is not a database opens lazily; the first statement tells.
  if (d->FDb.Open(d->FPath) != SQLITE_OK || d->FDb.Exec("SELECT count(*) FROM sqlite_master") != SQLITE_OK) {
    d->Fail();
    Log({"Connect DB Error:", d->FPath}, LOG_ERROR);
    d->FDb.Close();
    return false;
  }
  sqlite3_busy_timeout(d->FDb.Handle(), 5000);
  // A newer program made this file: its schema may mean what this one cannot know, so nothing of
  // it is touched (not even the journal mode).
  const int version = SchemaFileVersion(d->FDb);
  if (version > SchemaVersion) {
    Log({"Connect DB Error:", d->FPath, "schema version", version, "is newer than this program's", SchemaVersion},
        LOG_ERROR);
    {
      std::lock_guard<std::mutex> e(d->FErrorLock);
      d->FLastError = QStringLiteral("schema version %1 is newer than %2").arg(version).arg(SchemaVersion);
    }
    d->FStatements.clear();
    d->FDb.Close();
    return false;
  }
  // WAL with synchronous=NORMAL: a commit survives a crash of the program; the last commits may be
  // lost only on power loss.
  d->Run("PRAGMA journal_mode=WAL");
  d->Run("PRAGMA synchronous=NORMAL");
  if (!UpdateSchema(d->FDb, version)) {
    d->Fail();
    Log({"Create tables error:", LastDatabaseError()}, LOG_ERROR);
  }
  d->OpenReader();
  // Checkpoints (the only fsyncs of an ordinary commit's work) off the lock that call records,
  // logins and the windows wait for.
  if (!d->FCheckpoints.Start(d->FDb, d->FPath))
    Log({"Background checkpoints unavailable; commits run them:", d->FPath}, LOG_ERROR);
  return true;
}

void TDataModule1::TImpl::OpenReader() {
  QString mode;
  Query("PRAGMA journal_mode", [&mode](const TSqliteStatement& q) {
    mode = q.ColumnText(0);
    return false;
  });
  // Without WAL a reader would keep writers out for the length of its read: no gain.
  if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) return;
  std::lock_guard<std::mutex> g(FReadLock);
  if (FReadDb.Open(FPath) != SQLITE_OK || FReadDb.Exec("PRAGMA query_only=1") != SQLITE_OK) {
    Log({"The call lists read through the main database connection:", FReadDb.ErrorMessage()}, LOG_ERROR);
    FReadDb.Close();
    return;
  }
  sqlite3_busy_timeout(FReadDb.Handle(), 5000);
}

bool TDataModule1::Connected() const {
  std::lock_guard<std::recursive_mutex> g(d->FLock);
  return d->FDb.IsOpen();
}

QString TDataModule1::DatabasePath() const {
  std::lock_guard<std::recursive_mutex> g(d->FLock);
  return d->FPath;
}

QString TDataModule1::LastDatabaseError() const {
  std::lock_guard<std::mutex> g(d->FErrorLock);
  return d->FLastError;
}

void TDataModule1::SetClock(std::function<double()> now) {
  std::lock_guard<std::recursive_mutex> g(d->FLock);
  d->FNow = now ? std::move(now) : std::function<double()>(NowOleDate);
}

void TDataModule1::SetPasswordHashLimits(unsigned long long opsLimit, std::size_t memLimit) {
  SetPasswordHashCost(opsLimit, memLimit);
}

std::uint64_t TDataModule1::PasswordChecks() {
  return PasswordHashChecks();
}
