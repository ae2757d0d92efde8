// The main window as the program builds it (server host, FormCreate, show) on the offscreen platform:
// how long from the start to a listening port and a painted window, with an empty database and with
// a large history, and how late the window thread runs while agents (agent-sim, another process)
// report their state.
//
//   bench_mainwindow [--calls N] [--accounts N] [--online N] [--seconds S] [--starts N] [--db FILE]
//       defaults: 1,000,000 calls and 2,000 accounts (of them --online 1,000 log in through
//       `agent-sim load --status 2`), 20 s of load, 3 starts each; --db keeps a seeded database
//   bench_mainwindow --smoke   20,000 calls, 200 accounts, 100 online, 3 s, one start each
//
// A start is timed from before the server host is made until FormCreate returned (the port opens as
// its last step) and until the window's first paint; "filled" is when the agent panel and the call
// lists have loaded as well. The stall is the longest lateness of a 5 ms timer on the window thread.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>

#include "AgentSeed.h"
#include "MainForm.h"
#include "UserControl.h"
#include "listviewMgr.h"
#include "uAppState.h"
#include "uDataModule.h"
#include "uDialog.h"
#include "uModal.h"
#include "uServerHost.h"
#include "uTcpServer.h"

namespace {

using TSteady = std::chrono::steady_clock;

double Ms(TSteady::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool SpinUntil(const std::function<bool()>& done, int ms) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(2);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  if (!done()) loop.exec();
  return done();
}

void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The longest gap between ticks of a 5 ms timer beyond its interval, and how many gaps passed 30 and
// 50 ms.
class TStallMeter : public QObject {
 public:
  TStallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const auto now = TSteady::now();
      const double cpu = ThreadCpuMs();
      const double queued = RunQueueMs();
      if (running_) {
        const double late = Ms(now - last_) - 5;
        if (late > Max) {
          Max = late;
          MaxCpu = cpu - lastCpu_;
          MaxQueued = queued - lastQueued_;
        }
        Over30 += late > 30 ? 1 : 0;
        Over50 += late > 50 ? 1 : 0;
      }
      last_ = now;
      lastCpu_ = cpu;
      lastQueued_ = queued;
      running_ = true;
    });
  }
  void Start() {
    Max = MaxCpu = MaxQueued = 0;
    Over30 = Over50 = 0;
    running_ = false;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double Max = 0;
  double MaxCpu = 0;     // the window thread's own CPU time within the longest gap
  double MaxQueued = 0;  // its time within that gap ready to run but waiting for a core
  int Over30 = 0, Over50 = 0;

 private:
  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
  // The scheduler's account of this thread: the second number is the time spent waiting on a run
  // queue (ns).
  static double RunQueueMs() {
    FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return 0;
    unsigned long long run = 0, wait = 0;
    const int n = std::fscanf(f, "%llu %llu", &run, &wait);
    std::fclose(f);
    return n == 2 ? wait / 1e6 : 0;
  }
  double lastCpu_ = 0;
  double lastQueued_ = 0;
  QTimer timer_;
  TSteady::time_point last_;
  bool running_ = false;
};

// Notes the first paint of a widget.
class TFirstPaint : public QObject {
 public:
  explicit TFirstPaint(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !Painted) {
      Painted = true;
      At = TSteady::now();
    }
    return false;
  }
  bool Painted = false;
  TSteady::time_point At;
};

struct TStart {
  double PortMs = 0, PaintMs = 0, FilledMs = 0;
  double HistoryFirstMs = 0, HistoryAllMs = 0;  // the history's first rows shown, all of them
};

// One program start in `folder` (its INI and documents) with the database `db`. With `keep`, the
// window stays up for the caller (the host and the form are handed over) instead of closing.
class TProgram {
 public:
  bool Start(const QString& folder, const QString& db, TStart& times) {
    AppState::Closing.store(false);  // each start is a program run of its own
    QFile ini(folder + "/Server_config.ini");
    if (!ini.open(QIODevice::WriteOnly)) return false;
    ini.write("[SERVER]\r\nPORT=0\r\n");
    ini.close();
    const auto t0 = TSteady::now();
    TServerHost::TOptions options;
    options.IniFile = folder + "/Server_config.ini";
    options.DocumentsFolder = folder;
    options.DatabasePath = db;
    Host = std::make_unique<TServerHost>(options);
    Form = std::make_unique<TAppMainForm>(Host.get());
    TFirstPaint paint(Form.get());
    if (!Form->FormCreate()) return false;
    times.PortMs = Ms(TSteady::now() - t0);
    // The history is read from the event loop after FormCreate: nothing of it is shown yet.
    struct TWatch {
      QMetaObject::Connection first, all;
      ~TWatch() { QObject::disconnect(first), QObject::disconnect(all); }
    } watch;
    watch.first = QObject::connect(Form->CallLists(), &TCallListsMgr::HistoryRowsShown, [&times, t0](int rows) {
      if (rows > 0 && times.HistoryFirstMs == 0) times.HistoryFirstMs = Ms(TSteady::now() - t0);
    });
    watch.all = QObject::connect(Form->CallLists(), &TCallListsMgr::HistoryLoaded,
                                 [&times, t0] { times.HistoryAllMs = Ms(TSteady::now() - t0); });
    Form->show();
    if (!SpinUntil([&] { return paint.Painted; }, 60000)) return false;
    times.PaintMs = Ms(paint.At - t0);
    // The lists' own wait also collects their finished loader threads.
    if (!Form->CallLists()->WaitLoaded(600000)) return false;
    if (!SpinUntil([&] { return !Form->AgentPanel()->Loading(); }, 600000)) return false;
    times.FilledMs = Ms(TSteady::now() - t0);
    return true;
  }
  int Port() const {
    const TTcpServer* listener = Form->TcpServer();
    return listener && !listener->Bindings().empty() ? listener->Bindings().front().Port : 0;
  }
  void Close() {
    if (Form) Form->FormClose();
    Form.reset();
    Host.reset();
  }
  ~TProgram() { Close(); }
  std::unique_ptr<TServerHost> Host;
  std::unique_ptr<TAppMainForm> Form;
};

void PrintStarts(const char* what, std::vector<TStart> starts) {
  auto median = [&](double TStart::*field) {
    std::vector<double> v;
    for (const TStart& s : starts) v.push_back(s.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%s, %zu starts:", what, starts.size());
  for (const TStart& s : starts)
    std::printf("  [port %.0f, painted %.0f, history's first rows %.0f, all %.0f, filled %.0f ms]", s.PortMs, s.PaintMs,
                s.HistoryFirstMs, s.HistoryAllMs, s.FilledMs);
  std::printf("\n  median: listening %.1f ms, painted %.1f ms, history's first rows shown %.1f ms, every row %.1f ms, "
              "panel and lists filled %.1f ms\n",
              median(&TStart::PortMs), median(&TStart::PaintMs), median(&TStart::HistoryFirstMs),
              median(&TStart::HistoryAllMs), median(&TStart::FilledMs));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  long long calls = 1000000;
  int accounts = 2000, online = 1000, seconds = 20, starts = 3;
  QString keptDb;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--smoke") {
      calls = 20000, accounts = 200, online = 100, seconds = 3, starts = 1;
    } else if (a == "--calls") {
      calls = std::atoll(value());
    } else if (a == "--accounts") {
      accounts = std::atoi(value());
    } else if (a == "--online") {
      online = std::atoi(value());
    } else if (a == "--seconds") {
      seconds = std::atoi(value());
    } else if (a == "--starts") {
      starts = std::max(1, std::atoi(value()));
    } else if (a == "--db") {
      keptDb = QString::fromLocal8Bit(value());
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  online = std::min(online, accounts);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  QTemporaryDir dir;
  qputenv("HOME", dir.path().toUtf8());
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  if (sodium_init() < 0) return 1;
  // No box or modal window may wait for a click here.
  TDialogMgr::SetPresenter([](TDialogMgr::TKind, QObject*, const QString&, const QString& text) {
    std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
  });
  TModal::SetRunner([](QWidget*) {});

  // Empty database.
  std::vector<TStart> emptyStarts;
  for (int i = 0; i < starts; ++i) {
    QTemporaryDir run;
    TProgram p;
    TStart t;
    if (!p.Start(run.path(), run.filePath("calls.db"), t)) return std::fprintf(stderr, "empty start failed\n"), 1;
    emptyStarts.push_back(t);
  }
  PrintStarts("empty database", emptyStarts);

  // The history: seeded agents with their calls, and the accounts the load logs in with (cheap
  // hashes, so a thousand logins do not measure argon2id).
  const QString db = keptDb.isEmpty() ? dir.filePath("history.db") : keptDb;
  if (!QFileInfo::exists(db)) {
    TSeedOptions o;
    o.Db = db;
    o.Accounts = accounts - online;
    o.Calls = calls;
    o.Days = 730;
    TSeedResult r;
    std::string error;
    const auto t0 = TSteady::now();
    if (!SeedDatabase(o, r, error)) return std::fprintf(stderr, "seed: %s\n", error.c_str()), 1;
    TDataModule1::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    TDataModule1 dm;
    if (!dm.ConnectDatabase(db)) return 1;
    for (int i = 1; i <= online; ++i) {
      tUserInfoModel u;
      u.username = QString("load%1").arg(i);
      u.password = "pw";
      u.createdate = 45000;
      dm.AddUser(u);
    }
    std::printf("seeded %lld calls (%lld today) by %d agents, plus %d accounts to log in with, in %.1f s\n",
                static_cast<long long>(r.Calls), static_cast<long long>(r.Today), r.Accounts, online,
                Ms(TSteady::now() - t0) / 1000);
  }

  std::vector<TStart> fullStarts;
  TProgram program;
  for (int i = 0; i < starts; ++i) {
    program.Close();
    TStart t;
    if (!program.Start(dir.path(), db, t)) return std::fprintf(stderr, "start with the history failed\n"), 1;
    fullStarts.push_back(t);
  }
  PrintStarts("with the history", fullStarts);

  // The last program stays up: agents log in and report every 2 s.
  TUserControlList* panel = program.Form->AgentPanel();
  auto onlineCount = [&] {
    int n = 0;
    for (const auto& item : panel->AgentItems()) n += item->Online ? 1 : 0;
    return n;
  };
  QProcess sim;
  sim.setProgram(AGENTSIM_BIN);
  sim.setArguments({"load", "--port", QString::number(program.Port()), "--password", "pw", "--prefix", "load",
                    "--agents", QString::number(online), "--heartbeat", "10", "--status", "2", "--duration",
                    QString::number(seconds + 600), "--connect-rate", "500"});
  sim.start();
  TStallMeter stall;
  stall.Start();
  const auto r0 = TSteady::now();
  if (!SpinUntil([&] { return onlineCount() >= online; }, 120000)) {
    std::fprintf(stderr, "only %d of %d agents came online\n", onlineCount(), online);
    return 1;
  }
  const double rampMs = Ms(TSteady::now() - r0);
  const double rampStall = stall.Max, rampStallCpu = stall.MaxCpu, rampStallQueued = stall.MaxQueued;
  Spin(2000);
  stall.Start();
  const double cpu0 = CpuSeconds();
  const auto s0 = TSteady::now();
  Spin(seconds * 1000);
  const double cpu = (CpuSeconds() - cpu0) / (Ms(TSteady::now() - s0) / 1000);
  stall.Stop();
  const int still = onlineCount();
  sim.kill();
  sim.waitForFinished(5000);
  std::printf("%d agents logged in within %.0f ms (longest window-thread stall meanwhile %.1f ms: %.1f ms on a "
              "core, %.1f ms ready but waiting for one)\n",
              online, rampMs, rampStall, rampStallCpu, rampStallQueued);
  std::printf("%d s with every agent reporting every 2 s: longest window-thread stall %.1f ms: %.1f ms on a core, "
              "%.1f ms ready but waiting for one (%d stalls over 30 ms, %d over 50 ms); program CPU %.1f %% of one "
              "core; online at the end %d\n",
              seconds, stall.Max, stall.MaxCpu, stall.MaxQueued, stall.Over30, stall.Over50, cpu * 100, still);
  program.Close();
  return 0;
}
