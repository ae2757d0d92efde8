// The call operations of the database (table tCall, and the agents' counters a call raises).
#include "uDataModule.h"

#include "uDataModuleImpl.h"
#include "uRecordManager.h"

#include <cmath>
#include <string>

using namespace DataModuleSql;

namespace {
const char kCallColumns[] =
    "username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,isupload,callduration,"
    "recordfilename";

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

// Hands one row of a statement over kCallColumns to the visitor; counts it.
bool VisitCall(const TSqliteStatement& q, const TCallVisitor& visit, int& rows) {
  TCallRowRef r;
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
  return visit(r);
}
}  // namespace

bool TDataModule1::GetCallDateRange(double& first, double& last) {
  // Both ends in one statement, so they come from the same state of the table, each from the index
  // on datetime(callstartdate); rows that are no date-time are left out. The last end is the end of
  // the call that started last (its start when the end is no date-time).
  bool any = false;
  QString firstText, lastText;
  const int rc = d->ReadStep(
      "SELECT (SELECT datetime(callstartdate) FROM tCall WHERE datetime(callstartdate)<>'' "
      "ORDER BY datetime(callstartdate) ASC LIMIT 1) AS D1, "
      "(SELECT ifnull(nullif(datetime(callenddate),''),datetime(callstartdate)) FROM tCall "
      "WHERE datetime(callstartdate)<>'' ORDER BY datetime(callstartdate) DESC LIMIT 1) AS D2",
      [](TSqliteStatement&) {},
      [&](const TSqliteStatement& q) {
        any = !q.IsNull(1);
        firstText = q.ColumnText(0);
        lastText = q.ColumnText(1);
        return false;
      });
  if (rc != SQLITE_DONE) return false;
  if (!any) {
    first = last = d->Now();
    return true;
  }
  double f = firstText.isEmpty() ? OleDateFromParts(2003, 1, 1, 0, 0, 0) : TextToOleDate(firstText);
  double l = TextToOleDate(lastText);
  first = std::floor(f);
  last = std::floor(l) + 86399.0 / 86400.0;
  return true;
}

bool TDataModule1::CallExists(const QString& callId) {
  int64_t count = 0;
  const int rc = d->Query(
      "SELECT count(*) AS Count FROM tCall WHERE callid=?1",
      [&count](const TSqliteStatement& q) {
        count = q.ColumnInt64(0);
        return false;
      },
      callId);
  return rc == SQLITE_DONE && count > 0;
}

bool TDataModule1::AddCall(const tCallModel& c) {
  // A date the text form cannot hold would store garbage: the call is refused instead.
  const QString created = OleDateToText(c.createdate), started = OleDateToText(c.callstartdate),
                ended = OleDateToText(c.callenddate);
  if (created.isEmpty() || started.isEmpty() || ended.isEmpty()) return false;

  // The insert and the counters commit together or not at all.
  return d->InTransaction([&] {
    if (CallExists(c.callid)) return false;
    if (!d->Exec("INSERT INTO tCall (callid,username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,"
                 "isupload,callduration,recordfilename) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                 c.callid, c.username, c.skypeid, c.partnerskypeid, created, started, ended, c.isupload,
                 c.callduration, c.recordfilename))
      return false;
    if (c.callduration > 0)
      return d->Exec("UPDATE tUser SET calltimes=calltimes+1,callduration=callduration+?1 WHERE username=?2",
                     c.callduration, c.username);
    return d->Exec("UPDATE tUser SET calltimes=calltimes+1,callfaildtimes=callfaildtimes+1 WHERE username=?1",
                   c.username);
  });
}

int TDataModule1::LoadTodayCalls(tCallList& calls) {
  calls.reserve(calls.size() + 1024);  // a day of calls without regrowing many times
  return LoadTodayCalls([&calls](const TCallRowRef& r) {
    ToModel(r, calls.emplace_back());
    return true;
  });
}

int TDataModule1::LoadTodayCalls(const TCallVisitor& visit) {
  static const std::string sql = std::string("SELECT ") + kCallColumns +
                                 " FROM tCall WHERE createdate BETWEEN ?1 AND ?2 ORDER BY createdate DESC";
  const QString day = OleDateToText(std::floor(d->Now())).left(10);
  const QString from = day + QLatin1String(" 00:00:00"), to = day + QLatin1String(" 23:59:59");
  int n = 0;
  const int rc = d->ReadStep(
      sql, [&](TSqliteStatement& q) { BindAll(q, 1, from, to); },
      [&](const TSqliteStatement& q) { return VisitCall(q, visit, n); });
  if (rc == kNotOpen) return 0;
  // An engine error leaves as EDatabaseError; the lock is released on the way out.
  if (rc != SQLITE_DONE) throw EDatabaseError(LastDatabaseError().toStdString());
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
  QString from, to;
  bool wholeHistory = false;
  if (f.StartDate > 0) {
    from = OleDateToText(std::floor(f.StartDate)).left(10) + QLatin1String(" 00:00:00");
    to = OleDateToText(std::floor(f.EndDate)).left(10) + QLatin1String(" 23:59:59");
    // A range from the first call day to the last (the history at start) selects nearly every row:
    // walking the createdate index then hands over the newest rows at once, where the start-date
    // index would sort the whole table before the first row. The condition is the same either way.
    d->ReadStep(
        "SELECT (SELECT datetime(callstartdate) FROM tCall WHERE datetime(callstartdate)<>'' "
        "ORDER BY datetime(callstartdate) ASC LIMIT 1), (SELECT datetime(callstartdate) FROM tCall "
        "WHERE datetime(callstartdate)<>'' ORDER BY datetime(callstartdate) DESC LIMIT 1)",
        [](TSqliteStatement&) {},
        [&](const TSqliteStatement& q) {
          const QString first = q.ColumnText(0), last = q.ColumnText(1);
          wholeHistory = !first.isEmpty() && from <= first && to >= last;
          return false;
        });
  }
  // The clauses of the history filter, each "(1=1)" when unused; values are bound in order. There are
  // few combinations, so each one's statement is kept like any other.
  const char* none = "(1=1)";
  std::string sql = std::string("SELECT ") + kCallColumns + " FROM tCall WHERE (1=1) AND (";
  sql += f.UserName.isEmpty() ? none : "(username=?)";
  sql += " AND ";
  sql += f.PartnerSkypeId.isEmpty() ? none : "(partnerskypeid LIKE ?)";
  sql += " AND ";
  // "+" keeps the planner off the start-date index.
  sql += f.StartDate <= 0 ? none : wholeHistory ? "(+callstartdate BETWEEN ? AND ?)" : "(callstartdate BETWEEN ? AND ?)";
  sql += " AND ";
  sql += f.MinDuration != 0 ? "(callduration>=? AND callduration<=?)" : none;
  sql += " AND ";
  sql += f.TalkState == 1 ? "(callduration>0)" : f.TalkState == 2 ? "(callduration<=0)" : none;
  sql += ") ORDER BY createdate DESC";

  const auto bind = [&](TSqliteStatement& q) {
    int p = 1;
    if (!f.UserName.isEmpty()) q.Bind(p++, f.UserName);
    if (!f.PartnerSkypeId.isEmpty()) q.Bind(p++, QLatin1Char('%') + f.PartnerSkypeId + QLatin1Char('%'));
    if (f.StartDate > 0) {
      q.Bind(p++, from);
      q.Bind(p++, to);
    }
    if (f.MinDuration != 0) {
      // The limits compare as unsigned numbers, as the history window has always sent them.
      q.Bind(p++, static_cast<int64_t>(static_cast<uint32_t>(f.MinDuration)));
      q.Bind(p++, static_cast<int64_t>(static_cast<uint32_t>(f.MaxDuration)));
    }
  };
  int n = 0;
  const int rc = d->ReadStep(sql, bind, [&](const TSqliteStatement& q) { return VisitCall(q, visit, n); });
  return rc == SQLITE_DONE ? n : 0;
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

  std::lock_guard<std::recursive_mutex> g(d->FLock);
  if (!d->FDb.IsOpen()) return false;
  c.createdate = d->FNow();
  // The client deletes its copy once told the recording arrived, so this commit must survive a
  // power cut, not only a crash: the journal is synced at its commit.
  d->Run("PRAGMA synchronous=FULL");
  // A stored call (its record usually comes before the recording) is linked whatever its talk time.
  const bool ok = CallExists(callId) ? SetCallRecordFile(callId, recordFile) : AddCall(c);
  d->Run("PRAGMA synchronous=NORMAL");
  return ok;
}

bool TDataModule1::ClearCalls(bool resetCounters) {
  // Nothing is stored between the two.
  std::lock_guard<std::recursive_mutex> g(d->FLock);
  if (!d->Exec("DELETE FROM tCall")) return false;
  if (resetCounters) d->Exec("UPDATE tUser SET calltimes=0,callfaildtimes=0,callduration=0");
  return true;
}
