// The call lists at scale: a history of 1,000,000 calls by 2,000 agents (agent-sim seed), loaded,
// sorted, queried, painted, reloaded under a stream of stored calls and exported, each where it
// exists against the same SQL run straight through the SQLite C API in the same run.
//   bench_calllists                 the full run (seeds a temporary database first)
//   bench_calllists --smoke         20,000 calls, a quick check that everything runs
//   options: --calls N  --accounts N  --db FILE (an existing seeded database, kept; stored calls
//            of the run are added to it)  --today N (calls of today before the stored-call part,
//            topped up as needed; 20,000)  --only load,sort,query,paint,stored,export (parts to run;
//            the history is loaded once for the others even without "load")
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentSeed.h"
#include "EventsManager.h"
#include "Save2Excel.h"
#include "listviewMgr.h"
#include "uDataModule.h"
#include "uLanguageManager.h"
#include "uSortUnit.h"

namespace {
using Clock = std::chrono::steady_clock;

// Converts a steady_clock duration to milliseconds as a double, so fractions survive: 1,500 µs
// gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Current resident set in kB, read from the VmRSS line of /proc/self/status; atol skips the spaces
// after the label and stops at " kB". Returns 0 where that file or line is absent, so the memory
// figures then print as 0.
long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The byte sums are stored here so the compiler cannot drop the column reads being timed.
volatile std::size_t g_sink;

// The rows of `sql` stepped through with every column read, as a list load must.
double RawMs(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, long* rows = nullptr) {
  // The clock starts before the prepare, so compiling the statement is counted; the statement is
  // prepared and finalized again on every call.
  const auto t0 = Clock::now();
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr);
  // Placeholders are numbered from 1, so binds[0] fills ?1; SQLITE_TRANSIENT has SQLite copy each
  // text, so the vector need not outlive the binding.
  for (std::size_t i = 0; i < binds.size(); ++i)
    sqlite3_bind_text(q, static_cast<int>(i + 1), binds[i].c_str(), -1, SQLITE_TRANSIENT);
  long n = 0;
  std::size_t sum = 0;
  while (sqlite3_step(q) == SQLITE_ROW) {
    // Nine columns, the nine named in `cols` in main; every statement passed here must select them
    // in that order.
    for (int c = 0; c < 9; ++c) sum += static_cast<std::size_t>(sqlite3_column_bytes(q, c));
    ++n;
  }
  sqlite3_finalize(q);
  // The sum goes to the volatile sink so the loop is not optimised away; the row count is handed
  // back only when the caller passes somewhere to put it.
  g_sink = sum;
  if (rows) *rows = n;
  return Ms(Clock::now() - t0);
}

// CPU time of the calling thread: on a machine shared with other builds it stays near what an idle
// machine's wall time would be, while the wall time grows with the load.
double CpuMs() {
  // Seconds and nanoseconds folded into milliseconds: 2 s and 500,000,000 ns give 2,500 ms.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU time of the whole process (every thread).
double ProcessCpuMs() {
  // Counts the worker threads too, so a load done off the window thread still shows its full CPU
  // cost.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Sorts a copy, so the caller's samples stay in their order. For an even count it picks the upper
// middle value ({1,2,3,4} gives 3); an empty vector gives 0, so a skipped part prints zeros.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  // Must be set before QApplication is built: the offscreen platform lets the widgets lay out and
  // render with no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  long calls = 1000000;
  int accounts = 2000;
  QString dbFile;
  long todayCalls = 20000;
  // An odd count, so Median takes the true middle value (of 21 samples, the 11th).
  int paintRounds = 21;
  std::string only = "load,sort,query,paint,stored,export";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options apply in order, so "--smoke --calls 5000" seeds 5,000 calls while "--calls 5000
    // --smoke" seeds 20,000.
    if (a == "--smoke") calls = 20000, accounts = 50, todayCalls = 2000;
    else if (a == "--today" && i + 1 < argc) todayCalls = std::atol(argv[++i]);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--paint-rounds" && i + 1 < argc) paintRounds = std::atoi(argv[++i]);
    else if (a == "--calls" && i + 1 < argc) calls = std::atol(argv[++i]);
    else if (a == "--accounts" && i + 1 < argc) accounts = std::atoi(argv[++i]);
    else if (a == "--db" && i + 1 < argc) dbFile = QString::fromLocal8Bit(argv[++i]);
    else return std::fprintf(stderr, "unknown option %s\n", a.c_str()), 2;
  }
  // Made even when --db is given, since the export files of part 6 are written here; the folder
  // and its contents are removed when main returns.
  QTemporaryDir tmp;
  if (dbFile.isEmpty()) dbFile = tmp.filePath("bench.db");
  std::printf("RSS at start: %.1f MB\n", RssKb() / 1024.0);
  // Seeding runs only when the file is absent, so a database given with --db is reused as it
  // stands and --calls and --accounts then have no effect on it.
  if (!QFileInfo::exists(dbFile)) {
    TSeedOptions o;
    o.Db = dbFile;
    o.Accounts = accounts;
    o.Calls = calls;
    o.Days = 730;
    o.RecordDir = QStringLiteral("/srv/zelkserver/recordfile");
    TSeedResult r;
    std::string error;
    const auto t0 = Clock::now();
    if (!SeedDatabase(o, r, error)) return std::fprintf(stderr, "seed: %s\n", error.c_str()), 1;
    std::printf("seeded %lld calls (%lld today), %d accounts in %.1f s\n", static_cast<long long>(r.Calls),
                static_cast<long long>(r.Today), r.Accounts, Ms(Clock::now() - t0) / 1000);
  }

  // Both sides are wrapped in commas so only whole names match: with --only sort,paint the text
  // ",sort,paint," contains ",paint," but not ",load,".
  auto part = [&](const char* name) { return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos; };
  // Today's calls topped up to --today, so that every reload of today's list reads that many rows.
  {
    // A separate read-write connection, committed and closed before the data module connects, so
    // every later read sees the topped-up rows.
    sqlite3* rw = nullptr;
    sqlite3_open(dbFile.toUtf8().constData(), &rw);
    // The floor of the OLE date is today's midnight; the first ten characters keep the date part,
    // which the two BETWEEN bounds widen to the whole day.
    const std::string day = OleDateToText(std::floor(NowOleDate())).left(10).toStdString();
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(rw, "SELECT count(*) FROM tCall WHERE createdate BETWEEN ?1 AND ?2", -1, &q, nullptr);
    sqlite3_bind_text(q, 1, (day + " 00:00:00").c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q, 2, (day + " 23:59:59").c_str(), -1, SQLITE_TRANSIENT);
    const long have = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
    sqlite3_finalize(q);
    sqlite3_exec(rw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(rw,
                       "INSERT INTO tCall (callid,username,skypeid,partnerskypeid,createdate,callstartdate,"
                       "callenddate,isupload,callduration,recordfilename) VALUES (?1,?2,?3,?4,?5,?5,?5,1,60,?6)",
                       -1, &q, nullptr);
    // Starts at the count already present, so nothing is inserted when today already has --today
    // calls or more.
    for (long i = have; i < todayCalls; ++i) {
      char when[32], id[48], user[32], file[160];
      // Row i gets the time of day i seconds after midnight: i = 3,725 gives 01:02:05; past 86,400
      // rows the times repeat.
      std::snprintf(when, sizeof when, "%s %02ld:%02ld:%02ld", day.c_str(), i / 3600 % 24, i / 60 % 60, i % 60);
      // The current second in the id keeps a later top-up of the same kept database from reusing
      // the ids of an earlier one.
      std::snprintf(id, sizeof id, "today-%ld-%ld", static_cast<long>(QDateTime::currentSecsSinceEpoch()), i);
      // Agent names cycle through 300 values, by i modulo 300.
      std::snprintf(user, sizeof user, "坐席%04ld", i % 300);
      std::snprintf(file, sizeof file, "/srv/zelkserver/recordfile/%s/%s.mp3", user, id);
      // i * 7919 is reduced modulo 90,000,000 before 10,000,000 is added, so the number always has
      // eight digits: i = 2 gives 10015838.
      const std::string partner = "+86138" + std::to_string(10000000 + i * 7919 % 90000000);
      sqlite3_bind_text(q, 1, id, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(q, 2, user, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(q, 3, (std::string(user) + ".skype").c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(q, 4, partner.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(q, 5, when, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(q, 6, file, -1, SQLITE_TRANSIENT);
      sqlite3_step(q);
      // Reset lets the same statement run again; every placeholder is bound anew at the top of the
      // next iteration.
      sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    sqlite3_exec(rw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(rw);
    if (have < todayCalls) std::printf("today's calls topped up from %ld to %ld\n", have, todayCalls);
  }

  // The global pointers are set before the data module and the list manager are built, and are
  // cleared at the end of main before these locals are destroyed.
  tLanguageManager lang;
  lang.SetLanguage(QStringLiteral("cz"));
  LanguageManager = &lang;
  TEventManager hub([] { return false; });
  EventManager = &hub;
  TDataModule1 dm;
  {
    const auto t0 = Clock::now();
    // Timed on its own, apart from the list loads that follow.
    if (!dm.ConnectDatabase(dbFile)) return std::fprintf(stderr, "cannot open %s\n", qPrintable(dbFile)), 1;
    std::printf("connect (indexes ensured): %.0f ms\n", Ms(Clock::now() - t0));
  }
  DataModule1 = &dm;
  sqlite3* raw = nullptr;
  // A read-only connection for the raw comparisons, separate from the data module's own.
  sqlite3_open_v2(dbFile.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Ends in a space so a WHERE or ORDER BY clause can be appended; its nine columns are the nine
  // that RawMs reads.
  const std::string cols =
      "SELECT username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,isupload,callduration,"
      "recordfilename FROM tCall ";
  // Taken before any list widget exists, so the difference after loading is the lists' own memory.
  const long rssBefore = RssKb();

  QWidget window;
  window.resize(1280, 800);
  QWidget todayPage, historyPage;
  TCallListsMgr mgr(&todayPage, &historyPage);
  historyPage.resize(1280, 760);
  todayPage.resize(1280, 760);

  // 1. The whole history, as at start: panel reset, query, today's list.
  std::vector<double> load, rawLoad, loadCpu, firstRows;
  double first = 0, last = 0;
  // Fills the OLE dates of the first and last call; the two texts below widen them to whole days
  // for the raw statement.
  dm.GetCallDateRange(first, last);
  const std::string firstText = OleDateToText(first).left(10).toStdString() + " 00:00:00";
  const std::string lastText = OleDateToText(last).left(10).toStdString() + " 23:59:59";
  long rows = 0;
  double todayShown = 0;  // first round: when today's list was filled
  // One round even without "load", so the sort, paint and export parts find the whole history
  // loaded.
  for (int round = 0; round < (part("load") ? 3 : 1); ++round) {
    const auto t0 = Clock::now();
    const double c0 = ProcessCpuMs();
    // Both lambdas capture this round's locals by reference, so both connections are dropped at
    // the end of the round, before those locals go out of scope.
    const auto shown = QObject::connect(&mgr, &TCallListsMgr::TodayLoaded, [&] {
      // Only the first round's time is kept.
      if (round == 0 && todayShown == 0) todayShown = Ms(Clock::now() - t0);
    });
    double firstShown = 0;
    const auto parts = QObject::connect(&mgr, &TCallListsMgr::HistoryRowsShown, [&](int n) {
      // The first signal that carries rows marks when part of the history is first on screen.
      if (firstShown == 0 && n > 0) firstShown = Ms(Clock::now() - t0);
    });
    // The start steps in their order: panel reset, history query, today's reload; WaitLoaded then
    // blocks for up to 600 s until the lists are filled.
    mgr.ResetQueryPanel();
    mgr.RunHistoryQuery();
    mgr.ReloadTodayCalls();
    mgr.WaitLoaded(600000);
    load.push_back(Ms(Clock::now() - t0));
    // CPU of the whole process rather than of this thread, since the loading runs on other
    // threads.
    loadCpu.push_back(ProcessCpuMs() - c0);
    QObject::disconnect(shown);
    QObject::disconnect(parts);
    firstRows.push_back(firstShown);
    // The statement the list runs for a range of every call day.
    if (part("load"))
      rawLoad.push_back(RawMs(raw, cols + "WHERE +callstartdate BETWEEN ?1 AND ?2 ORDER BY createdate DESC",
                              {firstText, lastText}, &rows));
  }
  std::printf("today's list (%d rows) filled %.0f ms after the start steps, while the history was still loading\n",
              mgr.TodayModel()->rowCount(), todayShown);
  const long rssLoaded = RssKb();
  TCallListModel* h = mgr.HistoryModel();
  std::printf("history load: %zu rows (raw %ld), today %d rows: first rows shown after %.0f ms; all %.0f ms wall (%.0f "
              "ms CPU of the process) vs raw C API %.0f ms, ratio %.2f\n",
              h->Count(), rows, mgr.TodayModel()->rowCount(), Median(firstRows), Median(load), Median(loadCpu),
              Median(rawLoad),
              rawLoad.empty() ? 0.0 : Median(load) / Median(rawLoad));
  std::printf("resident memory: %.1f MB before the lists, %.1f MB with them (+%.1f MB)\n", rssBefore / 1024.0,
              rssLoaded / 1024.0, (rssLoaded - rssBefore) / 1024.0);

  // 1b. Calls stored (every 10 ms) while the whole history is read again: how long an AddCall waits.
  if (part("load")) {
    std::atomic<bool> stop{false};
    std::vector<double> adds;
    // The millisecond start time in each id keeps calls stored by earlier runs on a kept database
    // from colliding with these.
    const qint64 runId = QDateTime::currentMSecsSinceEpoch();
    // Starts the reload without waiting for it, so the writer below stores calls while the history
    // is being read.
    mgr.RunHistoryQuery();
    std::thread writer([&] {
      int n = 0;
      while (!stop) {
        tCallModel c;
        c.callid = QStringLiteral("bench-load-%1-%2").arg(runId).arg(++n);
        c.username = QStringLiteral("bench");
        c.partnerskypeid = QStringLiteral("+8613800000000");
        c.createdate = NowOleDate();
        // One minute earlier, as a fraction of a day: 60 / 86,400.
        c.callstartdate = c.createdate - 60 / 86400.0;
        c.callenddate = c.createdate;
        c.isupload = 1;
        c.callduration = 60;
        c.recordfilename = QStringLiteral("/srv/rec/bench/load-%1.mp3").arg(n);
        const auto t0 = Clock::now();
        dm.AddCall(c);
        adds.push_back(Ms(Clock::now() - t0));
        // A fixed 10 ms sleep after each call, so the real interval is 10 ms plus the AddCall
        // time.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    const auto t0 = Clock::now();
    mgr.WaitLoaded(600000);
    const double loadMs = Ms(Clock::now() - t0);
    // Stop is set only once the load has finished; the join must come before adds is read, since
    // the writer thread fills it.
    stop = true;
    writer.join();
    std::printf("AddCall every 10 ms while the whole history is read again (%.0f ms, %zu rows): %zu calls, median %.2f "
                "ms, longest %.1f ms\n",
                loadMs, h->Count(), adds.size(), Median(adds),
                adds.empty() ? 0.0 : *std::max_element(adds.begin(), adds.end()));
  }

  // 2. Header-click sorts of the whole history, every column.
  if (part("sort")) {
  // The two arrays are parallel: index c is the column passed to SortList and selects its raw
  // ORDER BY column.
  const char* names[] = {"user", "partner", "start", "end", "talk", "recording"};
  const char* rawOrder[] = {"username", "partnerskypeid", "callstartdate", "callenddate", "callduration",
                            "recordfilename"};
  for (int c = 0; c < 6; ++c) {
    std::vector<double> t;
    for (int round = 0; round < 2; ++round) {
      const auto t0 = Clock::now();
      mgr.SortList(mgr.lvCallList, c);  // a long list sorts on a thread: timed until it is shown
      mgr.WaitLoaded(600000);
      t.push_back(Ms(Clock::now() - t0));
    }
    // The sort alone on this thread: wall and CPU time.
    std::vector<double> direct, cpu;
    for (int round = 0; round < 2; ++round) {
      // Each round sorts a fresh identity order 0..n-1, so both rounds start from the same input.
      std::vector<uint32_t> order(h->Store()->Size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      const auto t0 = Clock::now();
      const double c0 = CpuMs();
      // Wall time and this thread's CPU time around the same call; the last argument is true in
      // the first round and false in the second.
      SortCallOrder(*h->Store(), order, c, round == 0);
      cpu.push_back(CpuMs() - c0);
      direct.push_back(Ms(Clock::now() - t0));
    }
    // No WHERE clause, so every row is read and ordered.
    const double rawSort = RawMs(raw, cols + "ORDER BY " + rawOrder[c], {});
    std::printf("sort by %-9s %.0f ms from the click to the new order shown; the sort alone %.0f ms wall, %.0f ms CPU "
                "(raw C API ORDER BY with all rows read: %.0f ms, ratio %.2f)\n",
                names[c], Median(t), Median(direct), Median(cpu), rawSort, Median(t) / rawSort);
  }
  }

  // 3. One agent, one month.
  if (part("query")) {
    tUserList users;
    dm.LoadAllUsers(users);
    // The agent at the middle of the user list, the same one in all 11 rounds.
    const QString agent = users[users.size() / 2].username;
    // The OLE date counts days from the origin given here; the cast drops the time of day, so end
    // is the calendar day of the last call.
    const QDate end = QDate(1899, 12, 30).addDays(static_cast<qint64>(last));
    std::vector<double> t, r;
    long n = 0;
    // Eleven rounds, so Median takes the sixth sample.
    for (int round = 0; round < 11; ++round) {
      // The filter widgets are set before every query; findText gives -1 when the name is absent,
      // which clears the combo box's selection.
      mgr.cbUsername->setCurrentIndex(mgr.cbUsername->findText(agent));
      mgr.dtpStartDate->setDate(end.addDays(-30));
      mgr.dtpEndDate->setDate(end);
      const auto t0 = Clock::now();
      mgr.RunHistoryQuery();
      mgr.WaitLoaded(60000);
      t.push_back(Ms(Clock::now() - t0));
      // The raw statement gets the same 31 whole days, from 30 days before the last day through
      // the last day.
      r.push_back(RawMs(raw, cols + "WHERE username=?1 AND callstartdate BETWEEN ?2 AND ?3 ORDER BY createdate DESC",
                        {agent.toStdString(), end.addDays(-30).toString("yyyy-MM-dd").toStdString() + " 00:00:00",
                         end.toString("yyyy-MM-dd").toStdString() + " 23:59:59"},
                        &n));
    }
    std::printf("query one agent, one month (%zu rows): %.2f ms vs raw C API %.2f ms, ratio %.2f\n", h->Count(),
                Median(t), Median(r), Median(t) / Median(r));
  }

  // 4. A page of rows painted (the whole history again).
  if (part("query")) {
    // The query part left the list filtered to one agent and month, so the whole history is loaded
    // again before painting.
    mgr.RunHistoryQuery();
    mgr.WaitLoaded(600000);
  }
  if (part("paint")) {
    // One image, of the page's size, reused by every render.
    QImage image(historyPage.size(), QImage::Format_ARGB32_Premultiplied);
    // Shown so that the list's viewport has its real size and visible rows.
    historyPage.show();
    std::vector<double> t, cpu;
    for (int round = 0; round < paintRounds; ++round) {
      // The modulo with max(1, …) avoids a division by zero when the list fits with no scrolling,
      // and wraps: with a maximum of 12,000 the rounds go 0, 5,000, 10,000, 3,000.
      mgr.lvCallList->verticalScrollBar()->setValue(round * 5000 % std::max<int>(1, mgr.lvCallList->verticalScrollBar()->maximum()));
      // A painter per round, ended when it leaves scope, before the next one opens on the same
      // image.
      QPainter p(&image);
      const auto t0 = Clock::now();
      const double c0 = CpuMs();
      // Only the render of the viewport is timed, not the scroll before it.
      mgr.lvCallList->viewport()->render(&p);
      cpu.push_back(CpuMs() - c0);
      t.push_back(Ms(Clock::now() - t0));
    }
    // Rows on a page are the viewport height over the default row height: a 740-pixel viewport
    // with 30-pixel rows gives 24.
    std::printf("paint one page of the history (%d visible rows, a new page each time): %.2f ms median wall, %.2f ms CPU\n",
                mgr.lvCallList->viewport()->height() / mgr.lvCallList->verticalHeader()->defaultSectionSize(),
                Median(t), Median(cpu));
    // The same page again, and scrolls by three rows (a mouse wheel step): laid-out texts are kept.
    for (int mode = 0; mode < 2; ++mode) {
      std::vector<double> w, c;
      QScrollBar* bar = mgr.lvCallList->verticalScrollBar();
      for (int round = 0; round < paintRounds; ++round) {
        if (mode == 1) bar->setValue(bar->value() + 3);
        QPainter p(&image);
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        mgr.lvCallList->viewport()->render(&p);
        c.push_back(CpuMs() - c0);
        w.push_back(Ms(Clock::now() - t0));
      }
      std::printf("paint the history %s: %.2f ms median wall, %.2f ms CPU\n",
                  mode == 0 ? "page again" : "after a scroll by 3 rows", Median(w), Median(c));
    }
    // New pages again with every text shaped (the font's default strategy), for comparison.
    {
      // Kept so that the list's own font is restored after the comparison.
      const QFont kept = mgr.lvCallList->font();
      QFont shaped = kept;
      shaped.setStyleStrategy(QFont::PreferDefault);
      mgr.lvCallList->setFont(shaped);
      std::vector<double> w, c;
      for (int round = 0; round < paintRounds; ++round) {
        // Offset by 2,500 so these pages are not the ones painted in the first pass.
        mgr.lvCallList->verticalScrollBar()->setValue((round * 5000 + 2500) %
                                                      std::max<int>(1, mgr.lvCallList->verticalScrollBar()->maximum()));
        QPainter p(&image);
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        mgr.lvCallList->viewport()->render(&p);
        c.push_back(CpuMs() - c0);
        w.push_back(Ms(Clock::now() - t0));
      }
      mgr.lvCallList->setFont(kept);
      // The ratio is the first pass's median CPU over this pass's: below 1 means the list's own
      // font costs less than the shaped one.
      std::printf("paint one page with every text shaped (the font's default): %.2f ms median wall, %.2f ms CPU "
                  "(ratio of the list's own, new pages: %.2f CPU)\n",
                  Median(w), Median(c), Median(cpu) / Median(c));
    }
  }

  // 5. Stored calls at 100 a second for 5 s, each announced with evCallStored; the window thread's
  // longest stall is the longest gap between two ticks of a 5 ms timer. Today's list is on screen.
  if (part("stored")) {
    std::atomic<bool> stop{false}, writerDone{false};
    // Counters written by the event handler and the TodayLoaded slot below.
    int events = 0, reloads = 0;
    double handlerWorst = 0;
    std::vector<double> sendTimes;  // AddCall and SendEvent as the storing agent's thread sees them
    std::vector<double> addTimes;   // AddCall alone
    historyPage.hide();
    // Today's list is the one on screen during this part.
    todayPage.show();
    // The longest gap between two ticks of a 5 ms timer over `ms`.
    auto longestStall = [&](int ms) {
      QElapsedTimer since;
      qint64 lastTick = -1, worst = 0;  // from the first tick on: before it the timer is only starting
      // Local to each call, so each measurement starts with a fresh timer and fresh tick times.
      QTimer tick;
      tick.setInterval(5);
      QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = since.elapsed();
        if (lastTick >= 0) worst = std::max(worst, now - lastTick);
        lastTick = now;
      });
      since.start();
      tick.start();
      while (since.elapsed() < ms) app.processEvents(QEventLoop::AllEvents, 5);
      return worst;
    };
    // The same loop with nothing stored: what the loaded machine alone gives.
    const qint64 idleWorst = longestStall(3000);
    // Registered with the hub here, and unregistered only after the writer has stopped and the
    // last reload has finished.
    TEventSource* source = new TEventSource("TAppMainForm", &hub);
    // Each evCallStored reloads today's list; only the time of the ReloadTodayCalls call itself is
    // measured, and the longest is kept.
    source->OnCallStored = [&](TEventSource*, const QString&) {
      ++events;
      const auto t0 = Clock::now();
      mgr.ReloadTodayCalls();
      handlerWorst = std::max(handlerWorst, Ms(Clock::now() - t0));
    };
    const auto loaded = QObject::connect(&mgr, &TCallListsMgr::TodayLoaded, [&] { ++reloads; });
    const qint64 runId = QDateTime::currentMSecsSinceEpoch();
    std::thread writer([&] {
      int n = 0;
      // sleep_until on a schedule advanced by 10 ms per call keeps the rate at 100 a second even
      // when AddCall takes several milliseconds; a late call is followed at once by the next.
      auto next = Clock::now();
      while (!stop) {
        tCallModel c;
        c.callid = QStringLiteral("bench-%1-%2").arg(runId).arg(++n);
        c.username = QStringLiteral("bench");
        c.partnerskypeid = QStringLiteral("+8613800000000");
        c.createdate = NowOleDate();
        c.callstartdate = c.createdate - 60 / 86400.0;
        c.callenddate = c.createdate;
        c.isupload = 1;
        c.callduration = 60;
        c.recordfilename = QStringLiteral("/srv/rec/bench/%1.mp3").arg(n);
        const auto t0 = Clock::now();
        dm.AddCall(c);
        // Both vectors are filled only on the writer thread and read only after the join.
        addTimes.push_back(Ms(Clock::now() - t0));
        hub.SendEvent(evCallStored, c.username);
        sendTimes.push_back(Ms(Clock::now() - t0));
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
      writerDone = true;
    });
    // The five seconds of measurement during which the writer stores calls.
    const qint64 worst = longestStall(5000);
    stop = true;
    while (!writerDone) app.processEvents(QEventLoop::AllEvents, 5);  // its last send waits for this thread
    writer.join();
    // Waits for a reload still running from the last event before the row count is read.
    mgr.WaitLoaded(60000);
    // Unregistered before the counters and the handler's captures leave scope.
    hub.Unregister(source);
    QObject::disconnect(loaded);
    std::printf("evCallStored at 100/s for 5 s: %d events, %d reloads, today's list %d rows, longest window-thread "
                "stall %lld ms (%lld ms in the same loop with nothing stored), longest handler %.3f ms; AddCall + "
                "SendEvent on the storing thread: median %.2f ms, longest %.1f ms; AddCall alone: median %.2f ms, longest %.1f ms\n",
                events, reloads, mgr.TodayModel()->rowCount(), static_cast<long long>(worst),
                static_cast<long long>(idleWorst), handlerWorst,
                Median(sendTimes), sendTimes.empty() ? 0.0 : *std::max_element(sendTimes.begin(), sendTimes.end()),
                Median(addTimes), addTimes.empty() ? 0.0 : *std::max_element(addTimes.begin(), addTimes.end()));
    todayPage.hide();
  }

  // 6. Exports of 60,000 rows.
  if (part("export")) {
    // A snapshot of the history model's rows, held by the wrapper below.
    auto table = h->Snapshot();
    // Forwards everything to the snapshot but caps the row count at n: a 20,000-row smoke history
    // exports 20,000 rows, a full one 60,000.
    struct TFirst : TExportTable {
      std::shared_ptr<TExportTable> t;
      std::size_t n;
      int ColumnCount() const override { return t->ColumnCount(); }
      std::size_t RowCount() const override { return std::min(n, t->RowCount()); }
      QString Header(int c) const override { return t->Header(c); }
      QString Cell(std::size_t r, int c) const override { return t->Cell(r, c); }
    } first60k;
    first60k.t = table;
    first60k.n = 60000;
    for (const char* ext : {"xls", "xlsx"}) {
      // Written into the temporary folder and removed with it.
      const QString file = tmp.filePath(QStringLiteral("export.%1").arg(ext));
      QString error;
      const auto t0 = Clock::now();
      const double c0 = CpuMs();
      const bool ok = TExcelExport::Save(file, true, first60k, error);
      const double cpu = CpuMs() - c0;
      // The size is in MB of 1,000,000 bytes; on failure the line ends with FAILED and the error
      // text.
      std::printf("export %zu rows as .%s: %.0f ms wall, %.0f ms CPU, %.1f MB%s\n", first60k.RowCount(), ext,
                  Ms(Clock::now() - t0), cpu,
                  QFileInfo(file).size() / 1e6, ok ? "" : qPrintable(" FAILED " + error));
    }
  }
  // Flushed before the file is read, so the label comes out first even when no VmHWM line is
  // found.
  std::printf("peak resident memory of the run: ");
  std::fflush(stdout);
  std::ifstream f("/proc/self/status");
  std::string line;
  // VmHWM is the peak resident set, in kB like VmRSS.
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) std::printf("%.1f MB\n", std::atol(line.c_str() + 6) / 1024.0);
  sqlite3_close(raw);
  // The globals are cleared before dm, hub and lang are destroyed as main returns.
  DataModule1 = nullptr;
  EventManager = nullptr;
  LanguageManager = nullptr;
  return 0;
}
