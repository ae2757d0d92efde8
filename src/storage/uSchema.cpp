#include "uSchema.h"

#include "uLog.h"
#include "uSqlite.h"

#include <QString>

#include <iterator>

namespace {
bool Run(TSqliteConnection& db, const char* sql) {
  return db.Exec(sql) == SQLITE_OK;
}

// A unique index where the rows allow it; otherwise a plain one, and the duplicates are logged. A
// missing index costs speed, not data: an error is logged and the set-up goes on.
void EnsureIndex(TSqliteConnection& db, const char* name, const char* table, const char* columns, bool unique) {
  const QByteArray sql = QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3(%4)")
                             .arg(unique ? "UNIQUE " : "", name, table, columns)
                             .toUtf8();
  if (db.Exec(sql.constData()) == SQLITE_OK) {
    if (unique) Run(db, QStringLiteral("DROP INDEX IF EXISTS %1_dup").arg(name).toUtf8().constData());
    return;
  }
  if (!unique || (sqlite3_errcode(db.Handle()) & 0xff) != SQLITE_CONSTRAINT) {
    Log({"Create index error:", name, db.ErrorMessage()}, LOG_ERROR);
    return;
  }
  Log({"Duplicate values in", QString::fromLatin1(table) + "." + columns,
       "stay; the column is indexed without uniqueness."},
      LOG_ERROR);
  EnsureIndex(db, QStringLiteral("%1_dup").arg(name).toUtf8().constData(), table, columns, false);
}

// Version 1: both tables, unique call id and user name, the indexes of the lists.
bool Version1(TSqliteConnection& db) {
  if (!Run(db, "CREATE TABLE IF NOT EXISTS tUser (username TEXT NOT NULL, password TEXT, skypeid TEXT, "
               "skypepassword TEXT, createdate TEXT, quitpassword TEXT, calltimes INTEGER DEFAULT 0, "
               "callfaildtimes INTEGER DEFAULT 0, callduration INTEGER DEFAULT 0, remark TEXT)") ||
      !Run(db, "CREATE TABLE IF NOT EXISTS tCall (callid TEXT NOT NULL, username TEXT, skypeid TEXT, "
               "partnerskypeid TEXT, createdate TEXT, callstartdate TEXT, callenddate TEXT, isupload INTEGER, "
               "callduration INTEGER, recordfilename TEXT)"))
    return false;
  EnsureIndex(db, "ux_tUser_username", "tUser", "username", true);
  EnsureIndex(db, "ux_tCall_callid", "tCall", "callid", true);
  EnsureIndex(db, "ix_tCall_createdate", "tCall", "createdate", false);
  EnsureIndex(db, "ix_tCall_callstartdate", "tCall", "callstartdate", false);
  EnsureIndex(db, "ix_tCall_username_start", "tCall", "username,callstartdate", false);
  EnsureIndex(db, "ix_tCall_startday", "tCall", "datetime(callstartdate)", false);
  return true;
}

struct TSchemaStep {
  int Version;
  bool (*Run)(TSqliteConnection& db);
  // Creates only what is missing, so it runs at every start: an older installation, or one whose
  // indexes were dropped by hand, may lack any part of it whatever its version says.
  bool EveryStart;
};

constexpr TSchemaStep kSteps[] = {
    {1, Version1, true},
};
static_assert(kSteps[std::size(kSteps) - 1].Version == kSchemaVersion, "one step per version");
}  // namespace

int SchemaFileVersion(TSqliteConnection& db) {
  TSqliteStatement q;
  if (q.Prepare(db, "PRAGMA user_version") != SQLITE_OK || q.Step() != SQLITE_ROW) return -1;
  return q.ColumnInt(0);
}

bool UpdateSchema(TSqliteConnection& db, int fileVersion) {
  TSqliteTransaction tx(db);
  if (!tx.Active()) return false;
  for (const TSchemaStep& step : kSteps) {
    if (!step.EveryStart && fileVersion >= step.Version) continue;
    if (!step.Run(db)) return false;  // rolled back
  }
  if (fileVersion < kSchemaVersion &&
      !Run(db, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion).toUtf8().constData()))
    return false;
  return tx.Commit() == SQLITE_OK;
}
