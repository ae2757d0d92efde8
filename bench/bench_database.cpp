// The call database at scale: a generated history of calls, then the list and query operations and
// AddCall, each against the same SQL run straight through the SQLite C API in the same run.
//   bench_database            1,000,000 calls by 200 agents over two years
//   bench_database --smoke    a tiny database, a few rounds (a quick check that everything runs)
//   options: --calls N  --agents N  --rounds N  --db FILE (kept; default a temporary folder)
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../tests/common/TestIsolation.h"
#include "uDataModule.h"

namespace {
using Clock = std::chrono::steady_clock;

volatile std::size_t g_sink;  // keeps the column reads from being optimised away

// Milliseconds as a double, keeping fractions: 1,500 µs gives 1.5.
double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts a copy; an even count gives the upper middle value and an empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Peak resident set of the process so far, which Linux reports in kB; it is printed once, at the
// end.
long MaxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// SQLITE_OK, SQLITE_DONE and SQLITE_ROW count as success; any other code prints the label with the
// connection's message and ends the run with exit code 1.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

// Defaults for the full run; --smoke lowers calls, agents, rounds and addCalls together.
struct Options {
  long calls = 1000000;
  int agents = 200;
  int days = 730;
  // Rounds per timed comparison; GetCallDateRange uses ten times as many.
  int rounds = 21;
  // AddCall calls for each side, split into four blocks.
  int addCalls = 20000;
  std::string dbFile;
};

// A raw connection with the program's settings.
sqlite3* OpenRaw(const std::string& file) {
  sqlite3* db = nullptr;
  // NOMUTEX, as each raw connection is used from this one thread only.
  Check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db, "open");
  Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), db,
        "pragma");
  return db;
}

// Calls are spread evenly over the days, in time order, as a server would have stored them.
void Generate(const std::string& file, const Options& o, double firstDay) {
  // The tables must already exist: main connects a TDataModule1 once before this to create them.
  sqlite3* db = OpenRaw(file);
  // Indexes are built after the rows (the program re-creates missing ones when it connects).
  Check(sqlite3_exec(db,
                     "DROP INDEX IF EXISTS ix_tCall_createdate; DROP INDEX IF EXISTS ix_tCall_callstartdate;"
                     "DROP INDEX IF EXISTS ix_tCall_username_start; DROP INDEX IF EXISTS ix_tCall_startday;"
                     "DROP INDEX IF EXISTS ux_tCall_callid; BEGIN",
                     nullptr, nullptr, nullptr),
        db, "prepare tables");
  // Agents agent0 to agentN-1, the names the calls below refer to.
  sqlite3_stmt* user = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO tUser (username,password,skypeid,skypepassword,createdate,quitpassword,"
      "calltimes,callfaildtimes,callduration,remark) VALUES (?1,'pw',?2,'','2012-01-01 00:00:00','',"
      "0,0,0,'')",
      -1, &user, nullptr);
  for (int a = 0; a < o.agents; ++a) {
    const std::string name = "agent" + std::to_string(a);
    const std::string skype = name + ".skype";
    sqlite3_bind_text(user, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(user, 2, skype.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(user), db, "insert user");
    sqlite3_reset(user);
  }
  sqlite3_finalize(user);

  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO tCall (callid,username,skypeid,partnerskypeid,createdate,callstartdate,"
      "callenddate,isupload,callduration,recordfilename) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
      -1, &ins, nullptr);
  // A fixed seed, so the same options give the same history in every run.
  std::mt19937 rng(42);
  // Talk times of 1 to 900 seconds; partner numbers of up to eight digits, zero-padded by the
  // format below.
  std::uniform_int_distribution<int> agent(0, o.agents - 1), talk(1, 900), partner(0, 99999999);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double span = o.days;
  char buf[4][64];
  for (long i = 0; i < o.calls; ++i) {
    // Call i sits in its own slot of span/calls days, moved by up to half a slot, so rows stay in
    // time order: 1,000,000 calls over 730 days give 63 s slots and up to 31 s of jitter.
    const double start = firstDay + span * (i + unit(rng) * 0.5) / o.calls;
    // About 30% of calls get no talk time.
    const int duration = unit(rng) < 0.3 ? 0 : talk(rng);
    // The end is five seconds past the talk time: a 60 s call ends 65 s after its start.
    const double end = start + (duration + 5) / 86400.0;
    const int a = agent(rng);
    std::snprintf(buf[0], sizeof buf[0], "C%09ld", i);
    std::snprintf(buf[1], sizeof buf[1], "agent%d", a);
    std::snprintf(buf[2], sizeof buf[2], "+86138%08d", partner(rng));
    std::snprintf(buf[3], sizeof buf[3], "/srv/rec/agent%d/C%09ld.mp3", a, i);
    const std::string skype = std::string(buf[1]) + ".skype";
    // The creation time is two seconds after the end.
    const QByteArray created = OleDateToText(end + 2 / 86400.0).toLatin1();
    const QByteArray s = OleDateToText(start).toLatin1(), e = OleDateToText(end).toLatin1();
    // SQLITE_STATIC holds only because every buffer outlives the step below; the next iteration
    // rebinds all ten placeholders before stepping again.
    sqlite3_bind_text(ins, 1, buf[0], -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, buf[1], -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, skype.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, buf[2], -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, created.constData(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 6, s.constData(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 7, e.constData(), -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 8, 1);
    sqlite3_bind_int(ins, 9, duration);
    sqlite3_bind_text(ins, 10, buf[3], -1, SQLITE_STATIC);
    Check(sqlite3_step(ins), db, "insert call");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  // A single transaction around all rows.
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// Runs a statement to the end, touching every column as a reader would; returns the row count.
int Drain(sqlite3_stmt* q) {
  int rows = 0;
  std::size_t bytes = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    const int n = sqlite3_column_count(q);
    for (int c = 0; c < n; ++c) {
      // Integers are read by value and other types as text with their length, so every value is
      // fetched; the total only feeds the sink.
      if (sqlite3_column_type(q, c) == SQLITE_INTEGER)
        bytes += static_cast<std::size_t>(sqlite3_column_int(q, c));
      else
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(q, c)) + (sqlite3_column_text(q, c) ? 1 : 0);
    }
    ++rows;
  }
  g_sink = bytes;
  return rows;
}

// Prints the detail column of each EXPLAIN QUERY PLAN row, which shows whether SQLite uses an
// index.
void Plan(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) std::printf("      plan: %s\n", sqlite3_column_text(q, 3));
  sqlite3_finalize(q);
}

// Times `wrapped` and `direct` alternately; prints the medians and their ratio. `tidy` runs untimed
// after each wrapped run (freeing the lists, which is the caller's work).
void Compare(
    const char* name, int rounds, const std::function<int()>& wrapped, const std::function<int()>& direct,
    const std::function<void()>& tidy = [] {}) {
  std::vector<double> w, r;
  int rowsW = 0, rowsR = 0;
  // One untimed run of each side first, so neither pays for the first read of pages or the first
  // prepare.
  wrapped();  // warm the cache and the prepared statements
  direct();
  // The two sides alternate within every round, so a change in the machine's load affects both
  // alike.
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    rowsW = wrapped();
    w.push_back(Ms(Clock::now() - t0));
    tidy();
    auto t1 = Clock::now();
    rowsR = direct();
    r.push_back(Ms(Clock::now() - t1));
  }
  // A ratio above 1 means the data module is slower than the C API; with a raw median of 0 it
  // prints 0.
  const double mw = Median(w), mr = Median(r);
  std::printf("%-18s rows %6d/%-6d  TDataModule1 %9.3f ms   C API %9.3f ms   ratio %.2f\n", name, rowsW,
              rowsR, mw, mr, mr > 0 ? mw / mr : 0.0);
}

// The nine columns the list statements read, in their order.
const char* kCols =
    "username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,isupload,callduration,"
    "recordfilename";
}  // namespace

int main(int argc, char** argv) {
  TTestIsolation isolation;  // never the user's documents, database or lock
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      o.calls = 20000;
      o.agents = 20;
      o.rounds = 3;
      o.addCalls = 500;
    } else if (a == "--calls" && i + 1 < argc) {
      o.calls = std::atol(argv[++i]);
    } else if (a == "--agents" && i + 1 < argc) {
      o.agents = std::atoi(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::atoi(argv[++i]);
    } else if (a == "--db" && i + 1 < argc) {
      o.dbFile = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--smoke] [--calls N] [--agents N] [--rounds N] [--db FILE]\n",
                   argv[0]);
      return 2;
    }
  }
  QTemporaryDir tmp;
  if (o.dbFile.empty()) o.dbFile = QDir(tmp.path()).filePath("bench.db").toStdString();
  // The database and its WAL and shared-memory files are deleted first, so every run, even with
  // --db, starts from an empty database.
  QFile::remove(QString::fromStdString(o.dbFile));
  for (const char* ext : {"-wal", "-shm"}) QFile::remove(QString::fromStdString(o.dbFile + ext));
  const QString dbPath = QString::fromStdString(o.dbFile);
  // The history's first day; lastDay is its last, days - 1 later (729 days on with the default
  // 730).
  const double firstDay = TextToOleDate(QStringLiteral("2024-01-01 00:00:00"));
  const double lastDay = firstDay + o.days - 1;

  std::printf("database %s: %ld calls, %d agents, %d days; sqlite %s; WAL, synchronous=NORMAL\n",
              o.dbFile.c_str(), o.calls, o.agents, o.days, sqlite3_libversion());
  {
    // This first connection creates the tables that Generate fills, and closes at the end of the
    // block before any row is written.
    TDataModule1 schema;
    if (!schema.ConnectDatabase(dbPath)) return 1;
  }
  auto t0 = Clock::now();
  Generate(o.dbFile, o, firstDay);
  auto t1 = Clock::now();
  TDataModule1 dm;
  if (!dm.ConnectDatabase(dbPath)) return 1;  // builds the indexes
  auto t2 = Clock::now();
  std::printf("generate %.1f s (%.0f rows/s), index build on connect %.1f s\n", Ms(t1 - t0) / 1000,
              o.calls / (Ms(t1 - t0) / 1000), Ms(t2 - t1) / 1000);
  // Fixes the module's clock at midday of the last day, so LoadTodayCalls treats that day as
  // today, matching the raw bounds below.
  dm.SetClock([&] { return lastDay + 0.5; });

  sqlite3* raw = OpenRaw(o.dbFile);

  // LoadTodayCalls: the last day of the history is "today".
  const std::string todaySql = std::string("SELECT ") + kCols +
                               " FROM tCall WHERE createdate BETWEEN ?1 AND ?2 ORDER BY createdate DESC";
  sqlite3_stmt* today = nullptr;
  // Prepared once with the persistent hint and reused by every round.
  sqlite3_prepare_v3(raw, todaySql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &today, nullptr);
  const QByteArray day = OleDateToText(lastDay).left(10).toLatin1();
  const std::string from = day.toStdString() + " 00:00:00", to = day.toStdString() + " 23:59:59";
  std::printf("\n");
  // One list shared by the module's calls; the tidy step empties it after each timed run.
  tCallList calls;
  Compare(
      "LoadTodayCalls", o.rounds, [&] { return dm.LoadTodayCalls(calls); },
      [&] {
        // Rebound on each run and reset after it, so the next run steps from the first row.
        sqlite3_bind_text(today, 1, from.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(today, 2, to.c_str(), -1, SQLITE_TRANSIENT);
        const int n = Drain(today);
        sqlite3_reset(today);
        return n;
      },
      [&] { calls = tCallList(); });
  Plan(raw, todaySql);

  // QueryCalls: one agent, one month (the statement shape the filter gives).
  TDataFilter f;
  // One agent over the days lastDay - 60 to lastDay - 31, each end widened to a whole day below.
  f.UserName = QStringLiteral("agent7");
  f.StartDate = lastDay - 60;
  f.EndDate = lastDay - 31;
  // Written in the shape the filter produces, with (1=1) standing for each unused condition, so
  // the raw side runs the same statement as the module.
  const std::string querySql =
      std::string("SELECT ") + kCols +
      " FROM tCall WHERE (1=1) AND ((username=?) AND (1=1) AND (callstartdate BETWEEN ? "
      "AND ?) AND (1=1) AND (1=1)) ORDER BY createdate DESC";
  const std::string qFrom = OleDateToText(f.StartDate).left(10).toStdString() + " 00:00:00";
  const std::string qTo = OleDateToText(f.EndDate).left(10).toStdString() + " 23:59:59";
  Compare(
      "QueryCalls", o.rounds, [&] { return dm.QueryCalls(calls, f); },
      [&] {
        sqlite3_stmt* q = nullptr;  // prepared per run, as the filter shape varies
        sqlite3_prepare_v2(raw, querySql.c_str(), -1, &q, nullptr);
        sqlite3_bind_text(q, 1, "agent7", -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 2, qFrom.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 3, qTo.c_str(), -1, SQLITE_TRANSIENT);
        const int n = Drain(q);
        sqlite3_finalize(q);
        return n;
      },
      [&] { calls = tCallList(); });
  Plan(raw, querySql);

  // GetCallDateRange: both ends from the index on datetime(callstartdate).
  const char* topSql =
      "SELECT datetime(callstartdate) AS D1, datetime(callenddate) AS D2 FROM tCall "
      "WHERE datetime(callstartdate)<>'' ORDER BY datetime(callstartdate) DESC LIMIT 1";
  const char* bottomSql =
      "SELECT datetime(callstartdate) AS D1 FROM tCall "
      "WHERE datetime(callstartdate)<>'' ORDER BY datetime(callstartdate) ASC LIMIT 1";
  sqlite3_stmt *top = nullptr, *bottom = nullptr;
  sqlite3_prepare_v3(raw, topSql, -1, SQLITE_PREPARE_PERSISTENT, &top, nullptr);
  sqlite3_prepare_v3(raw, bottomSql, -1, SQLITE_PREPARE_PERSISTENT, &bottom, nullptr);
  double first = 0, last = 0;
  // Ten times the rounds, as each run reads a single row from each end; the module's side returns
  // 2 on success to match the two rows of the raw side.
  Compare(
      "GetCallDateRange", o.rounds * 10, [&] { return dm.GetCallDateRange(first, last) ? 2 : 0; },
      [&] {
        // Each statement gives one row, by its LIMIT 1, when the table has any dated call.
        int n = Drain(top) + Drain(bottom);
        sqlite3_reset(top);
        sqlite3_reset(bottom);
        return n;
      });
  std::printf("      range %s .. %s\n", qPrintable(OleDateToText(first)), qPrintable(OleDateToText(last)));
  Plan(raw, topSql);
  {
    // For scale: the same answer by sorting the whole table.
    sqlite3_stmt* q = nullptr;
    // Sorts every dated row, and Drain reads them all.
    sqlite3_prepare_v2(
        raw,
        "Select  datetime(callstartdate) as D1 , datetime(callenddate) as D2  from tCall where "
        "D1<>'' order by D1 desc",
        -1, &q, nullptr);
    auto s0 = Clock::now();
    const int n = Drain(q);
    std::printf("      (whole-table sort of the same range: %d rows, %.1f ms)\n", n, Ms(Clock::now() - s0));
    sqlite3_finalize(q);
  }

  // AddCall: each call its own transaction (lookup, insert, counter update), in alternating blocks.
  sqlite3_stmt *exists = nullptr, *ins = nullptr, *upTalk = nullptr, *upFail = nullptr;
  // The four statements of one stored call, prepared once and reused by every call.
  sqlite3_prepare_v3(raw, "SELECT count(*) AS Count FROM tCall WHERE callid=?1", -1,
                     SQLITE_PREPARE_PERSISTENT, &exists, nullptr);
  sqlite3_prepare_v3(
      raw,
      "INSERT INTO tCall (callid,username,skypeid,partnerskypeid,createdate,callstartdate,"
      "callenddate,isupload,callduration,recordfilename) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
      -1, SQLITE_PREPARE_PERSISTENT, &ins, nullptr);
  sqlite3_prepare_v3(raw,
                     "UPDATE tUser SET calltimes=calltimes+1,callduration=callduration+?1 WHERE username=?2",
                     -1, SQLITE_PREPARE_PERSISTENT, &upTalk, nullptr);
  sqlite3_prepare_v3(
      raw, "UPDATE tUser SET calltimes=calltimes+1,callfaildtimes=callfaildtimes+1 WHERE username=?1", -1,
      SQLITE_PREPARE_PERSISTENT, &upFail, nullptr);
  // One counter feeds both sides, so every call id is new and the duplicate branch is not taken in
  // this run.
  long seq = 0;
  auto makeCall = [&](long i) {
    tCallModel c;
    // Nine digits with leading zeros: i = 42 gives N000000042.
    c.callid = QStringLiteral("N%1").arg(i, 9, 10, QLatin1Char('0'));
    c.username = QStringLiteral("agent%1").arg(i % o.agents);
    c.skypeid = c.username + QStringLiteral(".skype");
    c.partnerskypeid = QStringLiteral("+8613900000000");
    // All on the last day: start at 0.59, end at 0.5999 and creation at 0.6 of that day.
    c.createdate = lastDay + 0.6;
    c.callstartdate = lastDay + 0.59;
    c.callenddate = lastDay + 0.5999;
    c.isupload = 0;
    // Every i divisible by 3 has no talk time and takes the failure counter: i = 3 gives 0, i = 4
    // gives 60.
    c.callduration = i % 3 ? 60 : 0;
    c.recordfilename = QString();
    return c;
  };
  auto direct = [&](const tCallModel& c) {
    // Same work as the program: texts converted to UTF-8, dates formatted, three statements, commit.
    const QByteArray id = c.callid.toUtf8(), user = c.username.toUtf8(), skype = c.skypeid.toUtf8(),
                     partner = c.partnerskypeid.toUtf8(), file = c.recordfilename.toUtf8();
    const QByteArray cd = OleDateToText(c.createdate).toUtf8(), sd = OleDateToText(c.callstartdate).toUtf8(),
                     ed = OleDateToText(c.callenddate).toUtf8();
    // IMMEDIATE takes the write lock at the start, before the lookup.
    Check(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), raw, "begin");
    sqlite3_bind_text(exists, 1, id.constData(), id.size(), SQLITE_STATIC);
    sqlite3_step(exists);
    const bool found = sqlite3_column_int(exists, 0) > 0;
    sqlite3_reset(exists);
    // A call id already stored is rolled back, with nothing written.
    if (found) {
      sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
      return;
    }
    sqlite3_bind_text(ins, 1, id.constData(), id.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, user.constData(), user.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, skype.constData(), skype.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, partner.constData(), partner.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, cd.constData(), cd.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 6, sd.constData(), sd.size(), SQLITE_STATIC);
    sqlite3_bind_text(ins, 7, ed.constData(), ed.size(), SQLITE_STATIC);
    sqlite3_bind_int(ins, 8, c.isupload);
    sqlite3_bind_int(ins, 9, c.callduration);
    // recordfilename is empty for every generated call, so this binds empty text.
    sqlite3_bind_text(ins, 10, file.constData() ? file.constData() : "", file.size(), SQLITE_STATIC);
    Check(sqlite3_step(ins), raw, "insert");
    sqlite3_reset(ins);
    // The placeholders differ: the talk update takes the duration as ?1 and the user as ?2, the
    // failure update only the user as ?1.
    sqlite3_stmt* up = c.callduration > 0 ? upTalk : upFail;
    if (c.callduration > 0) {
      sqlite3_bind_int(up, 1, c.callduration);
      sqlite3_bind_text(up, 2, user.constData(), user.size(), SQLITE_STATIC);
    } else {
      sqlite3_bind_text(up, 1, user.constData(), user.size(), SQLITE_STATIC);
    }
    Check(sqlite3_step(up), raw, "update");
    sqlite3_reset(up);
    Check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw, "commit");
  };
  // Fifty untimed pairs; their ids are still taken from seq.
  for (int i = 0; i < 50; ++i) {  // first statements and pages touched outside the timing
    dm.AddCall(makeCall(seq++));
    direct(makeCall(seq++));
  }
  // 20,000 calls give four blocks of 5,000 and the smoke run's 500 give 125; any remainder of the
  // division is dropped.
  const int blocks = 4, perBlock = o.addCalls / blocks;
  double wrappedMs = 0, directMs = 0;
  int failures = 0;
  // The blocks alternate, so a change in the machine's load affects both sides.
  for (int b = 0; b < blocks; ++b) {
    auto a0 = Clock::now();
    // AddCall returning false is counted as a failure.
    for (int i = 0; i < perBlock; ++i) failures += !dm.AddCall(makeCall(seq++));
    auto a1 = Clock::now();
    for (int i = 0; i < perBlock; ++i) direct(makeCall(seq++));
    auto a2 = Clock::now();
    wrappedMs += Ms(a1 - a0);
    directMs += Ms(a2 - a1);
  }
  const double n = static_cast<double>(blocks) * perBlock;
  // Rates per second; the ratio is the data module's rate over the C API's, so below 1 means the
  // module is slower, the opposite sense of the ratios printed above.
  std::printf(
      "%-18s calls %d x2       TDataModule1 %9.0f /s    C API %9.0f /s    ratio %.2f  (failures %d)\n",
      "AddCall", blocks * perBlock, n / (wrappedMs / 1000), n / (directMs / 1000), directMs / wrappedMs,
      failures);

  // Logins at the program's argon2id cost: the first pays the hash, repeats hit the cache.
  {
    // A new user, so AddUser stores a freshly hashed password.
    tUserInfoModel u;
    u.username = QStringLiteral("login.bench");
    u.password = QStringLiteral("secret");
    auto l0 = Clock::now();
    dm.AddUser(u);
    auto l1 = Clock::now();
    std::optional<tUserInfoModel> out;
    // The first check is timed alone; later ones are timed 100 times for the median.
    const bool first = dm.CheckUserLogin(u.username, u.password, out);
    auto l2 = Clock::now();
    std::vector<double> again;
    for (int i = 0; i < 100; ++i) {
      auto a0 = Clock::now();
      dm.CheckUserLogin(u.username, u.password, out);
      again.push_back(Ms(Clock::now() - a0));
    }
    auto l3 = Clock::now();
    // Only the case of the first letter differs; the result prints as 0 or 1.
    const bool wrong = dm.CheckUserLogin(u.username, QStringLiteral("Secret"), out);
    std::printf(
        "%-18s AddUser (hash) %.1f ms, first login %.1f ms (%d), repeated login %.3f ms, wrong password %.1f "
        "ms (%d)\n",
        "argon2id login", Ms(l1 - l0), Ms(l2 - l1), first, Median(again), Ms(Clock::now() - l3), wrong);
  }

  // Every persistent statement is finalized before the connection closes.
  for (sqlite3_stmt* s : {today, top, bottom, exists, ins, upTalk, upFail}) sqlite3_finalize(s);
  sqlite3_close(raw);
  // Integer division, so the MiB figure is rounded down.
  std::printf("\npeak RSS %ld MiB\n", MaxRssKb() / 1024);
  return 0;
}
