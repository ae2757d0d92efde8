// The agent panel under load: the program's side (event hub, session registry, agent port, database
// and the panel, shown on the offscreen platform) runs in this process; `agent-sim load` runs the
// agents in a process of its own, so the CPU figure is the program's alone.
//
//   bench_agentpanel [ACCOUNTS [ONLINE [SECONDS [BIG]]]]   defaults 2000 1000 20 10000
//   bench_agentpanel --smoke                                 200 accounts, 50 online, 3 s, 1000
//
// Prints: the full reload time with the agents online, the longest stall of the window thread, the
// program's CPU while the agents report their state every 2 s, the delay from a status report sent
// to the painted item, and the load time with BIG accounts.
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "AgentClient.h"
#include "AgentLoad.h"
#include "EventsManager.h"
#include "UserControl.h"
#include "uClients.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uLanguageManager.h"
#include "uTcpServer.h"

#include <sodium.h>

namespace {

using TSteady = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop (blocking while idle, as the program does) for `ms`.
void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds (checked every 2 ms) or `ms` ran out.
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

void AddAccounts(TDataModule1& db, int from, int to) {
  for (int i = from; i <= to; ++i) {
    tUserInfoModel u;
    u.username = QString("agent%1").arg(i);
    u.password = "pw";
    u.createdate = 45000 + i / 1000.0;
    db.AddUser(u);
  }
}

// Full reloads: from ReloadAgents until the loaded items are in the list.
std::vector<double> Reloads(TUserControlList& panel, int times) {
  std::vector<double> ms;
  for (int i = 0; i < times; ++i) {
    QElapsedTimer t;
    t.start();
    panel.ReloadAgents();
    SpinUntil([&] { return !panel.Loading(); }, 60000);
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// Records the longest gap between ticks of a 5 ms timer beyond its interval.
class TStallMeter : public QObject {
 public:
  TStallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const auto now = TSteady::now();
      if (running_) Max = std::max(Max, std::chrono::duration<double, std::milli>(now - last_).count() - 5);
      last_ = now;
      running_ = true;
    });
  }
  void Start() {
    Max = 0;
    running_ = false;
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double Max = 0;

 private:
  QTimer timer_;
  TSteady::time_point last_;
  bool running_ = false;
};

// Notes when the probe agent's item is painted with the partner of the last report sent.
class TPaintProbe : public QObject {
 public:
  explicit TPaintProbe(TUserControlList* panel) : panel_(panel) { panel->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::Paint) return false;
    TUserControl* item = panel_->FindAgent("probe");
    if (!item || !item->InList() || !static_cast<QPaintEvent*>(e)->region().intersects(item->Bounds()))
      return false;
    std::lock_guard<std::mutex> g(Lock);
    for (std::size_t i = measured_; i < Sent.size(); ++i) {
      if (item->PartnerId != QString::fromStdString(Sent[i].first)) continue;
      Latency.push_back(std::chrono::duration<double, std::milli>(TSteady::now() - Sent[i].second).count());
      measured_ = i + 1;
    }
    return false;
  }
  std::mutex Lock;
  std::vector<std::pair<std::string, TSteady::time_point>> Sent;  // partner, when sent
  std::vector<double> Latency;

 private:
  TUserControlList* panel_;
  std::size_t measured_ = 0;
};

double Pct(std::vector<double> v, double p) {
  return Percentile(std::move(v), p);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  int accounts = 2000, online = 1000, seconds = 20, big = 10000;
  if (smoke) {
    accounts = 200, online = 50, seconds = 3, big = 1000;
  } else {
    if (argc > 1) accounts = std::atoi(argv[1]);
    if (argc > 2) online = std::atoi(argv[2]);
    if (argc > 3) seconds = std::atoi(argv[3]);
    if (argc > 4) big = std::atoi(argv[4]);
  }
  QTemporaryDir dir;
  qputenv("HOME", dir.path().toUtf8());
  QApplication app(argc, argv);
  if (sodium_init() < 0) return 1;
  qputenv("U3_ENV_LANGUAGE", "2052");
  tLanguageManager lang;
  LanguageManager = &lang;
  TConfig config(dir.filePath("Server_config.ini"), dir.path());
  Config = &config;
  TDataModule1::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  TDataModule1 db;
  if (!db.ConnectDatabase(dir.filePath("db.sqlite"))) return 1;
  DataModule1 = &db;
  AddAccounts(db, 1, accounts);
  {
    tUserInfoModel u;
    u.username = "probe";
    u.password = "pw";
    u.createdate = 44000;
    db.AddUser(u);
  }

  TEventManager hub;
  EventManager = &hub;
  TIoPool io{2};
  auto registry = std::make_unique<TClientManager>(&hub, 2);
  TTcpServer server(io.Context());
  server.AddBinding("127.0.0.1", 0);
  server.OnConnect = [&](asio::ip::tcp::socket s) { registry->OnConnect(std::move(s)); };
  if (!server.Activate()) return 1;
  const int port = server.Bindings().at(0).Port;

  TUserControlList panel(nullptr, &hub);
  panel.Registry = registry.get();
  panel.resize(900, 700);
  panel.show();
  panel.LoadAgents();
  SpinUntil([&] { return !panel.Loading(); }, 60000);

  // The agents, in a process of their own.
  QProcess sim;
  sim.setProgram(AGENTSIM_BIN);
  sim.setArguments({"load", "--port", QString::number(port), "--password", "pw", "--agents",
                    QString::number(online), "--heartbeat", "10", "--status", "2", "--duration",
                    QString::number(seconds + 600), "--connect-rate", "500"});
  sim.start();
  auto onlineCount = [&] {
    int n = 0;
    for (const auto& item : panel.AgentItems()) n += item->Online ? 1 : 0;
    return n;
  };
  if (!SpinUntil([&] { return onlineCount() >= online; }, 120000)) {
    std::fprintf(stderr, "only %d of %d agents came online\n", onlineCount(), online);
    return 1;
  }

  // The probe agent reports from this process every 500 ms, so the moment of sending is known here.
  std::atomic<bool> probeStop{false};
  TPaintProbe probe(&panel);
  std::atomic<int> probeRound{0};
  std::thread prober([&] {
    TAgentClient c;
    if (!c.Connect("127.0.0.1", port) || !c.Login("probe", "pw")) return;
    while (!probeStop) {
      const std::string partner = "p" + std::to_string(++probeRound);
      {
        std::lock_guard<std::mutex> g(probe.Lock);
        probe.Sent.emplace_back(partner, TSteady::now());
      }
      c.SendStatus("probe", partner, 2);
      for (int i = 0; i < 10 && !probeStop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  SpinUntil([&] { return panel.FindAgent("probe") && panel.FindAgent("probe")->Online; }, 10000);
  panel.SetFocusedItem(panel.FindAgent("probe"));  // in view, so its repaints are real paints

  // Steady phase: every agent reports every 2 s.
  TStallMeter stall;
  Spin(2000);
  {
    std::lock_guard<std::mutex> g(probe.Lock);
    probe.Latency.clear();
  }
  stall.Start();
  const double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  Spin(seconds * 1000);
  const double cpuShare = (CpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9);
  const double steadyStall = stall.Max;
  stall.Stop();

  stall.Start();
  const std::vector<double> reloads = Reloads(panel, smoke ? 2 : 5);
  const double reloadStall = stall.Max;
  stall.Stop();
  const int onlineAfter = onlineCount();

  probeStop = true;
  prober.join();
  sim.kill();
  sim.waitForFinished(5000);

  std::printf("accounts %d, agents online %d (status every 2 s, heartbeat every 10 s), %d s steady\n",
              accounts + 1, online + 1, seconds);
  std::printf("program CPU while steady: %.1f %% of one core\n", cpuShare * 100);
  std::printf("longest window-thread stall while steady: %.1f ms\n", steadyStall);
  std::printf("status report to painted item: p50 %.1f ms  p90 %.1f ms  max %.1f ms  (%zu reports)\n",
              Pct(probe.Latency, 50), Pct(probe.Latency, 90), Pct(probe.Latency, 100), probe.Latency.size());
  std::printf(
      "full reload with the agents online: median %.1f ms  max %.1f ms  (%zu runs; online after: %d)\n",
      reloads[reloads.size() / 2], reloads.back(), reloads.size(), onlineAfter);
  std::printf("longest window-thread stall during the reloads: %.1f ms\n", reloadStall);

  hub.Shutdown();
  panel.Registry = nullptr;
  registry.reset();
  server.Deactivate();
  io.Stop();

  AddAccounts(db, accounts + 1, big);
  const std::vector<double> bigLoads = Reloads(panel, smoke ? 1 : 3);
  std::printf("load of %d accounts (no agent online): median %.1f ms  max %.1f ms\n", big + 1,
              bigLoads[bigLoads.size() / 2], bigLoads.back());
  DataModule1 = nullptr;
  EventManager = nullptr;
  Config = nullptr;
  LanguageManager = nullptr;
  return 0;
}
