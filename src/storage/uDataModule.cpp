#include "uDataModule.h"

#include "uDateTime.h"

#include "uLog.h"
#include "uPasswordHash.h"
#include "uRecordManager.h"
#include "uSchema.h"
#include "uSqlite.h"
#include "utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

TDataModule1* DataModule1 = nullptr;

static_assert(TDataModule1::SchemaVersion == kSchemaVersion);

// ---------------------------------------------------------------------------------------------

namespace {
const char kCallColumns[] =
    "username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,isupload,callduration,"
    "recordfilename";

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

QString Col(const TSqliteStatement& q, int col) {
  return col < 0 ? QString() : q.ColumnText(col);
}
int ColInt(const TSqliteStatement& q, int col) {
  return col < 0 ? 0 : q.ColumnInt(col);
}
double ColDate(const TSqliteStatement& q, int col) {
  if (col < 0) return 0;
  const std::string_view s = q.ColumnUtf8(col);
  return TextToOleDate(s.data(), s.size());
}

struct TUserColumns {
  int username, password, skypeid, skypepassword, createdate, quitpassword, calltimes, callfaildtimes,
      callduration, remark;
  explicit TUserColumns(const TSqliteStatement& q)
      : username(q.ColumnIndex("username")),
        password(q.ColumnIndex("password")),
        skypeid(q.ColumnIndex("skypeid")),
        skypepassword(q.ColumnIndex("skypepassword")),
        createdate(q.ColumnIndex("createdate")),
        quitpassword(q.ColumnIndex("quitpassword")),
        calltimes(q.ColumnIndex("calltimes")),
        callfaildtimes(q.ColumnIndex("callfaildtimes")),
        callduration(q.ColumnIndex("callduration")),
        remark(q.ColumnIndex("remark")) {}
  tUserInfoModel Read(const TSqliteStatement& q) const {
    tUserInfoModel u;
    u.username = Col(q, username);
    u.password = Col(q, password);
    u.skypeid = Col(q, skypeid);
    u.skypepassword = Col(q, skypepassword);
    u.createdate = ColDate(q, createdate);
    u.quitpassword = Col(q, quitpassword);
    u.calltimes = ColInt(q, calltimes);
    u.callfaildtimes = ColInt(q, callfaildtimes);
    u.callduration = ColInt(q, callduration);
    u.remark = Col(q, remark);
    return u;
  }
};

}  // namespace

struct TDataModule1::TImpl {
  std::recursive_mutex lock;
  TSqliteConnection db;
  QString path;
  std::unordered_map<std::string, TSqliteStatement, TSqlHash, std::equal_to<>> statements;  // by SQL text
  mutable std::mutex errorLock;
  QString lastError;
  std::function<double()> now = NowOleDate;

  TLoginCache logins;

  bool Fail() {
    const QString text = db.ErrorMessage();
    std::lock_guard<std::mutex> g(errorLock);
    lastError = text;
    return false;
  }
  // A statement prepared once and kept; nullptr when it cannot be prepared.
  TSqliteStatement* Cached(std::string_view sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) return &it->second;
    TSqliteStatement s;
    if (s.Prepare(db, sql, true) != SQLITE_OK) return Fail(), nullptr;
    return &statements.emplace(std::string(sql), std::move(s)).first->second;
  }
  // The sequence of every one-statement write: under the lock, when the database is open, the
  // cached statement with the values bound in order, stepped to its end and reset for the next use.
  template <class... A>
  bool Exec(std::string_view sql, const A&... values) {
    std::lock_guard<std::recursive_mutex> g(lock);
    if (!db.IsOpen()) return false;
    TSqliteStatement* q = Cached(sql);
    if (!q) return false;
    TResetGuard r{*q};
    BindAll(*q, 1, values...);
    return q->Step() == SQLITE_DONE || Fail();
  }
  bool Run(const char* sql) { return db.Exec(sql) == SQLITE_OK || Fail(); }

};

TDataModule1::TDataModule1() : d(std::make_unique<TImpl>()) {
}

TDataModule1::~TDataModule1() {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  d->statements.clear();
  d->db.Close();
}

QString TDataModule1::DefaultDatabasePath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  QDir().mkpath(folder);
  return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("ZelkServerDatabase.db")));
}

bool TDataModule1::ConnectDatabase(const QString& path) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  d->statements.clear();
  d->db.Close();
  d->path = path.isEmpty() ? DefaultDatabasePath() : path;
  // A new database is private to the server's user (its -wal and -shm take its mode); an existing
  // one keeps the mode the operator gave it.
  if (!QFileInfo::exists(d->path)) {
    QFile create(d->path);
    create.open(QIODevice::WriteOnly | QIODevice::NewOnly, TUtils::PrivateFile);
  } else if (TUtils::OthersCanRead(d->path)) {
    Log({"The database can be read by other users; left as it is:", d->path}, LOG_ERROR);
  }
  // A file that is not a database opens lazily; the first statement tells.
  if (d->db.Open(d->path) != SQLITE_OK || d->db.Exec("SELECT count(*) FROM sqlite_master") != SQLITE_OK) {
    d->Fail();
    Log({"Connect DB Error:", d->path}, LOG_ERROR);
    d->db.Close();
    return false;
  }
  sqlite3_busy_timeout(d->db.Handle(), 5000);
  // A newer program made this file: its schema may mean what this one cannot know, so nothing of
  // it is touched (not even the journal mode).
  const int version = SchemaFileVersion(d->db);
  if (version > SchemaVersion) {
    Log({"Connect DB Error:", d->path, "schema version", version, "is newer than this program's", SchemaVersion},
        LOG_ERROR);
    {
      std::lock_guard<std::mutex> e(d->errorLock);
      d->lastError = QStringLiteral("schema version %1 is newer than %2").arg(version).arg(SchemaVersion);
    }
    d->statements.clear();
    d->db.Close();
    return false;
  }
  // WAL with synchronous=NORMAL: a commit survives a crash of the program; the last commits may be
  // lost only on power loss.
  d->Run("PRAGMA journal_mode=WAL");
  d->Run("PRAGMA synchronous=NORMAL");
  if (!UpdateSchema(d->db, version)) {
    d->Fail();
    Log({"Create tables error:", LastDatabaseError()}, LOG_ERROR);
  }
  return true;
}

bool TDataModule1::Connected() const {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  return d->db.IsOpen();
}

QString TDataModule1::DatabasePath() const {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  return d->path;
}

QString TDataModule1::LastDatabaseError() const {
  std::lock_guard<std::mutex> g(d->errorLock);
  return d->lastError;
}

void TDataModule1::SetClock(std::function<double()> now) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  d->now = now ? std::move(now) : std::function<double()>(NowOleDate);
}

void TDataModule1::SetPasswordHashLimits(unsigned long long opsLimit, std::size_t memLimit) {
  SetPasswordHashCost(opsLimit, memLimit);
}

// ---------------------------------------------------------------------------------------------
// Calls

bool TDataModule1::GetCallDateRange(double& first, double& last) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return false;
  // Both ends come from the index on datetime(callstartdate); rows that are no date-time are left out.
  TSqliteStatement* top = d->Cached(
      "SELECT datetime(callstartdate) AS D1, datetime(callenddate) AS D2 FROM tCall "
      "WHERE datetime(callstartdate)<>'' ORDER BY datetime(callstartdate) DESC LIMIT 1");
  TSqliteStatement* bottom = d->Cached(
      "SELECT datetime(callstartdate) AS D1 FROM tCall "
      "WHERE datetime(callstartdate)<>'' ORDER BY datetime(callstartdate) ASC LIMIT 1");
  if (!top || !bottom) return false;
  TResetGuard g1{*top}, g2{*bottom};
  int rc = top->Step();
  if (rc == SQLITE_DONE) {
    first = last = d->now();
    return true;
  }
  if (rc != SQLITE_ROW) return d->Fail();
  QString lastText = top->ColumnText(1);
  if (lastText.isEmpty()) lastText = top->ColumnText(0);
  rc = bottom->Step();
  if (rc != SQLITE_ROW) return d->Fail();
  const QString firstText = bottom->ColumnText(0);
  double f = firstText.isEmpty() ? OleDateFromParts(2003, 1, 1, 0, 0, 0) : TextToOleDate(firstText);
  double l = TextToOleDate(lastText);
  first = std::floor(f);
  last = std::floor(l) + 86399.0 / 86400.0;
  return true;
}

bool TDataModule1::CallExists(const QString& callId) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return false;
  TSqliteStatement* q = d->Cached("SELECT count(*) AS Count FROM tCall WHERE callid=?1");
  if (!q) return false;
  TResetGuard r{*q};
  q->Bind(1, callId);
  if (q->Step() != SQLITE_ROW) return d->Fail();
  return q->ColumnInt64(0) > 0;
}

bool TDataModule1::AddCall(const tCallModel& c) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return false;
  TSqliteStatement* ins = d->Cached(
      "INSERT INTO tCall (callid,username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,"
      "isupload,callduration,recordfilename) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
  TSqliteStatement* talk =
      d->Cached("UPDATE tUser SET calltimes=calltimes+1,callduration=callduration+?1 WHERE username=?2");
  TSqliteStatement* fail =
      d->Cached("UPDATE tUser SET calltimes=calltimes+1,callfaildtimes=callfaildtimes+1 WHERE username=?1");
  if (!ins || !talk || !fail) return false;

  // A date the text form cannot hold would store garbage: the call is refused instead.
  const QString created = OleDateToText(c.createdate), started = OleDateToText(c.callstartdate),
                ended = OleDateToText(c.callenddate);
  if (created.isEmpty() || started.isEmpty() || ended.isEmpty()) return false;

  // The insert and the counters commit together or not at all.
  TSqliteTransaction tx(d->db);
  if (!tx.Active()) return d->Fail();
  if (CallExists(c.callid)) return false;
  {
    TResetGuard r{*ins};
    ins->Bind(1, c.callid);
    ins->Bind(2, c.username);
    ins->Bind(3, c.skypeid);
    ins->Bind(4, c.partnerskypeid);
    ins->Bind(5, created);
    ins->Bind(6, started);
    ins->Bind(7, ended);
    ins->Bind(8, c.isupload);
    ins->Bind(9, c.callduration);
    ins->Bind(10, c.recordfilename);
    if (ins->Step() != SQLITE_DONE) return d->Fail();
  }
  {
    TSqliteStatement& up = c.callduration > 0 ? *talk : *fail;
    TResetGuard r{up};
    if (c.callduration > 0) {
      up.Bind(1, c.callduration);
      up.Bind(2, c.username);
    } else {
      up.Bind(1, c.username);
    }
    if (up.Step() != SQLITE_DONE) return d->Fail();
  }
  return tx.Commit() == SQLITE_OK || d->Fail();
}

namespace {
void ToModel(const TCallRowRef& r, tCallModel& c) {
  auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); };
  c.username = text(r.username);
  c.skypeid = text(r.skypeid);
  c.partnerskypeid = text(r.partnerskypeid);
  c.createdate = r.createdate;
  c.callstartdate = r.callstartdate;
  c.callenddate = r.callenddate;
  c.isupload = r.isupload;
  c.callduration = r.callduration;
  c.recordfilename = text(r.recordfilename);
}

// Steps through a statement over kCallColumns; SQLITE_DONE also when the visitor stopped.
int VisitCalls(TSqliteStatement& q, const TCallVisitor& visit, int& rows) {
  int rc;
  TCallRowRef r;
  while ((rc = q.Step()) == SQLITE_ROW) {
    r.username = q.ColumnUtf8(0);
    r.skypeid = q.ColumnUtf8(1);
    r.partnerskypeid = q.ColumnUtf8(2);
    r.createdate = ColDate(q, 3);
    r.callstartdate = ColDate(q, 4);
    r.callenddate = ColDate(q, 5);
    r.isupload = q.ColumnInt(6);
    r.callduration = q.ColumnInt(7);
    r.recordfilename = q.ColumnUtf8(8);
    ++rows;
    if (!visit(r)) return SQLITE_DONE;
  }
  return rc;
}
}  // namespace

int TDataModule1::LoadTodayCalls(tCallList& calls) {
  calls.reserve(calls.size() + 1024);  // a day of calls without regrowing many times
  return LoadTodayCalls([&calls](const TCallRowRef& r) {
    ToModel(r, calls.emplace_back());
    return true;
  });
}

int TDataModule1::LoadTodayCalls(const TCallVisitor& visit) {
  // An engine error leaves as EDatabaseError; the lock is released on the way out.
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return 0;
  static const std::string sql = std::string("SELECT ") + kCallColumns +
                                 " FROM tCall WHERE createdate BETWEEN ?1 AND ?2 ORDER BY createdate DESC";
  TSqliteStatement* q = d->Cached(sql.c_str());
  if (!q) throw EDatabaseError(LastDatabaseError().toStdString());
  const QString day = OleDateToText(std::floor(d->now())).left(10);
  TResetGuard r{*q};
  q->Bind(1, day + QLatin1String(" 00:00:00"));
  q->Bind(2, day + QLatin1String(" 23:59:59"));
  int n = 0;
  if (VisitCalls(*q, visit, n) != SQLITE_DONE) {
    d->Fail();
    throw EDatabaseError(LastDatabaseError().toStdString());
  }
  return n;
}

int TDataModule1::QueryCalls(tCallList& calls, const TDataFilter& f) {
  const std::size_t before = calls.size();
  const int n = QueryCalls(f, [&calls](const TCallRowRef& r) {
    ToModel(r, calls.emplace_back());
    return true;
  });
  if (n == 0) calls.resize(before);  // 0 rows on an error, as the result says
  return n;
}

int TDataModule1::QueryCalls(const TDataFilter& f, const TCallVisitor& visit) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return 0;
  // The clauses of the history filter, each "(1=1)" when unused; values are bound in order.
  const char* none = "(1=1)";
  std::string sql = std::string("SELECT ") + kCallColumns + " FROM tCall WHERE (1=1) AND (";
  sql += f.UserName.isEmpty() ? none : "(username=?)";
  sql += " AND ";
  sql += f.PartnerSkypeId.isEmpty() ? none : "(partnerskypeid LIKE ?)";
  sql += " AND ";
  sql += f.StartDate > 0 ? "(callstartdate BETWEEN ? AND ?)" : none;
  sql += " AND ";
  sql += f.MinDuration != 0 ? "(callduration>=? AND callduration<=?)" : none;
  sql += " AND ";
  sql += f.TalkState == 1 ? "(callduration>0)" : f.TalkState == 2 ? "(callduration<=0)" : none;
  sql += ") ORDER BY createdate DESC";

  TSqliteStatement q;
  if (q.Prepare(d->db, sql) != SQLITE_OK) return d->Fail(), 0;
  int p = 1;
  if (!f.UserName.isEmpty()) q.Bind(p++, f.UserName);
  if (!f.PartnerSkypeId.isEmpty()) q.Bind(p++, QLatin1Char('%') + f.PartnerSkypeId + QLatin1Char('%'));
  if (f.StartDate > 0) {
    q.Bind(p++, OleDateToText(std::floor(f.StartDate)).left(10) + QLatin1String(" 00:00:00"));
    q.Bind(p++, OleDateToText(std::floor(f.EndDate)).left(10) + QLatin1String(" 23:59:59"));
  }
  if (f.MinDuration != 0) {
    // The limits compare as unsigned numbers, as the history window has always sent them.
    q.Bind(p++, static_cast<int64_t>(static_cast<uint32_t>(f.MinDuration)));
    q.Bind(p++, static_cast<int64_t>(static_cast<uint32_t>(f.MaxDuration)));
  }
  int n = 0;
  if (VisitCalls(q, visit, n) != SQLITE_DONE) return d->Fail(), 0;
  return n;
}

bool TDataModule1::SetCallRecordFile(const QString& callId, const QString& recordFile) {
  return d->Exec("UPDATE tCall SET recordfilename=?1,isupload=1 WHERE callid=?2", recordFile, callId);
}

bool TDataModule1::AddCallFromRecordFile(const QString& userName, const QString& callId,
                                         const QString& recordFile) {
  TRecordInfo info;
  if (!TRecordManager::LoadRecordInfo(recordFile, info)) return false;
  tCallModel c;
  c.callid = callId;
  c.username = userName;
  c.skypeid = TRecordManager::SkypeIdText(info);
  c.partnerskypeid = TRecordManager::PartnerIdText(info);
  c.callstartdate = info.StartTime;
  c.callenddate = info.EndTime;
  c.isupload = 1;
  c.callduration = info.Duration;
  c.recordfilename = recordFile;

  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return false;
  c.createdate = d->now();
  // The client deletes its copy once told the recording arrived, so this commit must survive a
  // power cut, not only a crash: the journal is synced at its commit.
  d->Run("PRAGMA synchronous=FULL");
  // A stored call (its record usually comes before the recording) is linked whatever its talk time.
  const bool ok = CallExists(callId) ? SetCallRecordFile(callId, recordFile) : AddCall(c);
  d->Run("PRAGMA synchronous=NORMAL");
  return ok;
}

bool TDataModule1::ClearCalls(bool resetCounters) {
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return false;
  if (!d->Run("DELETE FROM tCall")) return false;
  if (resetCounters) d->Run("UPDATE tUser SET calltimes=0,callfaildtimes=0,callduration=0");
  return true;
}

// ---------------------------------------------------------------------------------------------
// Accounts

bool TDataModule1::AddUser(const tUserInfoModel& u) {
  const QString created = OleDateToText(u.createdate);
  if (created.isEmpty()) return false;
  // Hashing takes tens of milliseconds: done before the lock.
  const QString hash = IsPasswordHash(u.password) ? u.password : HashPassword(u.password);
  if (hash.isEmpty()) return false;
  return d->Exec(
      "INSERT INTO tUser (username,password,skypeid,skypepassword,createdate,quitpassword,calltimes,"
      "callfaildtimes,callduration,remark) VALUES (?1,?2,?3,?4,?5,?6,0,0,0,'')",
      u.username, hash, u.skypeid, u.skypepassword, created, u.quitpassword);
}

bool TDataModule1::UpdateUser(const tUserInfoModel& u, const QString& oldUserName) {
  const QString created = OleDateToText(u.createdate);
  if (created.isEmpty()) return false;
  // Empty: keep the stored password; a hash (a model read back) is stored as it is.
  std::optional<QString> password;
  if (!u.password.isEmpty()) {
    password = IsPasswordHash(u.password) ? u.password : HashPassword(u.password);
    if (password->isEmpty()) return false;
  }
  return d->Exec(
      "UPDATE tUser SET username=?1,password=coalesce(?2,password),skypeid=?3,skypepassword=?4,"
      "createdate=?5,quitpassword=?6,remark=?7 WHERE username=?8",
      u.username, password, u.skypeid, u.skypepassword, created, u.quitpassword, u.remark, oldUserName);
}

bool TDataModule1::DeleteUser(const QString& userName) {
  return d->Exec("DELETE FROM tUser WHERE username=?1", userName);
}

bool TDataModule1::FindUser(const QString& userName, std::optional<tUserInfoModel>& user) {
  user.reset();
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return false;
  TSqliteStatement* q = d->Cached("SELECT * FROM tUser WHERE username=?1");
  if (!q) return false;
  TResetGuard r{*q};
  q->Bind(1, userName);
  const int rc = q->Step();
  if (rc == SQLITE_ROW) user = TUserColumns(*q).Read(*q);
  return rc == SQLITE_ROW || rc == SQLITE_DONE || d->Fail();
}

int TDataModule1::LoadAllUsers(tUserList& users) {
  users.clear();
  std::lock_guard<std::recursive_mutex> g(d->lock);
  if (!d->db.IsOpen()) return 0;
  TSqliteStatement* q = d->Cached("SELECT * FROM tUser");
  if (!q) return 0;
  TResetGuard r{*q};
  const TUserColumns cols(*q);
  int rc;
  while ((rc = q->Step()) == SQLITE_ROW) users.push_back(cols.Read(*q));
  if (rc != SQLITE_DONE) {
    d->Fail();
    users.clear();
    return 0;
  }
  return static_cast<int>(users.size());
}

bool TDataModule1::CheckUserLogin(const QString& userName, const QString& password,
                                  std::optional<tUserInfoModel>& user) {
  user.reset();
  tUserList rows;
  {
    std::lock_guard<std::recursive_mutex> g(d->lock);
    if (!d->db.IsOpen()) return false;
    TSqliteStatement* q = d->Cached("SELECT * FROM tUser WHERE username=?1");
    if (!q) return false;
    TResetGuard r{*q};
    q->Bind(1, userName);
    const TUserColumns cols(*q);
    int rc;
    while ((rc = q->Step()) == SQLITE_ROW) rows.push_back(cols.Read(*q));
    if (rc != SQLITE_DONE) return d->Fail();
  }
  // Verified outside the lock: an argon2id check must not hold up the other agents' calls.
  bool checked = false;
  for (tUserInfoModel& row : rows) {
    if (IsPasswordHash(row.password)) {
      const std::string key = d->logins.Key(userName, password, row.password);
      if (!d->logins.Contains(key)) {
        checked = true;
        if (!VerifyPassword(row.password.toLatin1(), password)) continue;
        d->logins.Remember(key);
      }
    } else {
      if (row.password != password) continue;
      // A legacy plain-text row: stored as a hash from now on.
      const QString hash = HashPassword(password);
      if (!hash.isEmpty() &&
          d->Exec("UPDATE tUser SET password=?1 WHERE username=?2 AND password=?3", hash, userName, password))
        row.password = hash;
    }
    user = std::move(row);
    return true;
  }
  // An unknown name, or a plain-text row that did not match, costs what a wrong password does.
  if (!checked) CheckAgainstDummy(password);
  return false;
}

std::uint64_t TDataModule1::PasswordChecks() {
  return PasswordHashChecks();
}
