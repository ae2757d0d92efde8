// Agent server benchmarks: the real zelkserver in a private folder (as the end-to-end tests run it),
// driven over 127.0.0.1 by the simulator's client library and load generator.
//
//   bench_agents login [seconds]        login round trip while 1,000 agents beat every second, next
//                                       to a plain Asio server answering the same bytes
//   bench_agents many [agents] [window] agents logged in and beating every 10 s: all connected?
//                                       server memory and CPU over the window (seconds)
//   bench_agents calls [agents] [each]  call records from agents sending in parallel: stored per
//                                       second, each once, counters exact
//   bench_agents storm [agents] [probes] [legacy|hashed]
//                                       the first logins after a restart, all at once, while probe
//                                       agents send call records: time until all are in, delays.
//                                       legacy (default): plain rows, each re-hashed at its first
//                                       login; hashed: rows hashed at the program's cost, each
//                                       verified (an ordinary restart)
//   bench_agents --smoke                login, many and calls, small and short
//
// Accounts are created before the start with libsodium's minimum argon2id cost, so ten thousand of
// them take seconds; the server verifies each hash with the cost it was made with.
#include "../tests/common/TestIsolation.h"
#include "../tests/e2e/ServerProcess.h"
#include "AgentClient.h"
#include "AgentLoad.h"
#include "uDataModule.h"
#include "uPasswordHash.h"

#include <QCoreApplication>

#include <sodium.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
using TClock = std::chrono::steady_clock;
const std::string Password = "pw";

double Seconds(TClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// --------------------------------------------------------------------------------------------
// The server process and what /proc says about it.

struct TProcSample {
  double CpuSeconds = 0;  // utime + stime
  long RssKb = 0, HwmKb = 0;
};

TProcSample Sample(qint64 pid) {
  TProcSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    // After the name: state is field 3, utime field 14, stime field 15.
    if (f.size() > 12) s.CpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / double(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.RssKb = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) s.HwmKb = std::stol(line.substr(6));
  }
  return s;
}

class TBenchServer {
 public:
  // Accounts <prefix>1 .. <prefix>count, password "pw", written before the start.
  bool AddAccounts(const std::string& prefix, int count) {
    TDataModule1::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    TDataModule1 db;
    if (!db.ConnectDatabase(server_.DatabasePath())) return false;
    for (int i = 1; i <= count; ++i) {
      tUserInfoModel u;
      u.username = QString::fromStdString(prefix + std::to_string(i));
      u.password = QString::fromStdString(Password);
      u.skypeid = u.username + ".skype";
      if (!db.AddUser(u)) return false;
    }
    return true;
  }

  bool Start() {
    server_.Process().setStandardOutputFile(QProcess::nullDevice());
    server_.Process().setStandardErrorFile(server_.Root() + "/stderr.txt");
    if (!server_.Start()) {
      std::fprintf(stderr, "the server did not start\n");
      return false;
    }
    return true;
  }

  int Port() const { return server_.Port(); }
  qint64 Pid() { return server_.Process().processId(); }
  QString DatabasePath() const { return server_.DatabasePath(); }
  bool Stop() { return server_.Stop(20000); }

 private:
  TServerProcess server_;
};

void PrintLoad() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) == 3) std::printf("load average before: %.2f %.2f %.2f\n", l[0], l[1], l[2]);
}

// Runs the load generator on its own thread; Ready() once every agent has its login answer.
class TBackgroundLoad {
 public:
  explicit TBackgroundLoad(const TLoadOptions& o) : options_(o) {
    thread_ = std::thread([this] {
      result_ = RunLoad(options_, [this](const std::string&) { ready_ = true; });
      ready_ = true;
      done_ = true;
    });
  }
  ~TBackgroundLoad() { Join(); }
  bool WaitReady(double timeoutSeconds) {
    return TServerProcess::WaitFor([this] { return ready_.load(); }, int(timeoutSeconds * 1000));
  }
  bool Done() const { return done_; }
  const TLoadResult& Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  TLoadOptions options_;
  TLoadResult result_;
  std::atomic<bool> ready_{false}, done_{false};
  std::thread thread_;
};

void PrintLoadResult(const char* what, const TLoadResult& r) {
  std::printf(
      "%s: connected %d, logged in %d, refused %d, kicked %d, disconnected %d, errors %d, "
      "still connected at the end %d, heartbeats sent %lld, ramp %.1f s\n",
      what, r.Connected, r.LoggedIn, r.LoginRefused, r.Kicked, r.Disconnected, r.Errors, r.StillConnected,
      static_cast<long long>(r.Heartbeats), r.RampSeconds);
  for (const auto& e : r.FirstErrors) std::printf("  error: %s\n", e.c_str());
}

// --------------------------------------------------------------------------------------------
// The baseline: a plain Asio server that reads one login request (80 bytes) and answers with a
// login answer (316 bytes), on one thread, nothing else.

class TEchoServer {
 public:
  TEchoServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    TCommblock b;
    b.Command = CMD_LOGINANSWER;
    b.Sequence = 1;
    b.Length = sizeof(TLoginAnswer);
    TLoginAnswer a = ZeroRecord<TLoginAnswer>();
    answer_.resize(sizeof b + sizeof a);
    std::memcpy(answer_.data(), &b, sizeof b);
    std::memcpy(answer_.data() + sizeof b, &a, sizeof a);
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TEchoServer() {
    io_.stop();
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }

 private:
  struct TConn {
    explicit TConn(asio::ip::tcp::socket s) : Socket(std::move(s)) {}
    asio::ip::tcp::socket Socket;
    char Request[sizeof(TCommblock) + sizeof(TLoginRequest)];
  };

  void Accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket s) {
      if (!ec) {
        asio::error_code ignored;
        s.set_option(asio::ip::tcp::no_delay(true), ignored);
        Serve(std::make_shared<TConn>(std::move(s)));
      }
      Accept();
    });
  }

  void Serve(std::shared_ptr<TConn> c) {
    asio::async_read(c->Socket, asio::buffer(c->Request), [this, c](asio::error_code ec, std::size_t) {
      if (ec) return;
      asio::async_write(c->Socket, asio::buffer(answer_), [this, c](asio::error_code ec2, std::size_t) {
        if (!ec2) Serve(c);
      });
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string answer_;
  std::thread thread_;
};

// One measured login: a new connection, the request, the answer; milliseconds or -1.
double TimedLogin(int port, const std::string& user) {
  TAgentClient c;
  const auto t0 = TClock::now();
  if (!c.Connect("127.0.0.1", port)) return -1;
  auto a = c.Login(user, Password);
  const auto t1 = TClock::now();
  if (!a || a->Result != 0) return -1;
  return Seconds(t1 - t0) * 1000;
}

// --------------------------------------------------------------------------------------------

int BenchLogin(double seconds, int background, int probes) {
  std::printf("== login round trip: %d agents beating every second, %.0f s of samples\n", background,
              seconds);
  PrintLoad();
  TBenchServer server;
  if (!server.AddAccounts("bg", background) || !server.AddAccounts("probe", probes) || !server.Start())
    return 1;
  TEchoServer echo;

  TLoadOptions o;
  o.Port = server.Port();
  o.Agents = background;
  o.UserPrefix = "bg";
  o.Password = Password;
  o.HeartbeatSeconds = 1;
  o.ConnectPerSecond = 1000;
  o.DurationSeconds = seconds + 5;
  o.Threads = 1;
  TBackgroundLoad load(o);
  if (!load.WaitReady(120)) return 1;

  // Warm-up: every probe agent logs in once (the password check is cached after the first), and the
  // heartbeats spread over their second.
  for (int i = 1; i <= probes; ++i)
    if (TimedLogin(server.Port(), "probe" + std::to_string(i)) < 0) {
      std::fprintf(stderr, "warm-up login of probe%d failed\n", i);
      return 1;
    }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Samples alternate between the two servers so both see the same moment of the machine.
  std::vector<double> real, base;
  int failures = 0;
  const auto end = TClock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; TClock::now() < end; ++i) {
    const std::string user = "probe" + std::to_string(1 + i % probes);
    for (int side = 0; side < 2; ++side) {
      const bool toServer = (side == 0) == (i % 2 == 0);
      const double ms = TimedLogin(toServer ? server.Port() : echo.Port(), user);
      if (ms < 0)
        ++failures;
      else
        (toServer ? real : base).push_back(ms);
    }
  }
  const TLoadResult& r = load.Join();
  const double p50 = Percentile(real, 50), p99 = Percentile(real, 99);
  const double e50 = Percentile(base, 50), e99 = Percentile(base, 99);
  std::printf("zelkserver login: %zu samples, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              real.size(), p50, Percentile(real, 90), p99, Percentile(real, 100));
  std::printf("echo baseline:    %zu samples, p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              base.size(), e50, Percentile(base, 90), e99, Percentile(base, 100));
  std::printf("p50 ratio %.2f (target <= 5), p99 %.3f ms (target <= 5 ms), failed logins %d\n",
              e50 > 0 ? p50 / e50 : 0.0, p99, failures);
  PrintLoadResult("background agents", r);
  server.Stop();
  return failures == 0 && r.Disconnected == 0 ? 0 : 1;
}

int BenchMany(int agents, double window, double heartbeat) {
  std::printf("== %d agents logged in, heartbeat every %.0f s, %.0f s window\n", agents, heartbeat, window);
  PrintLoad();
  TBenchServer server;
  const auto c0 = TClock::now();
  if (!server.AddAccounts("agent", agents)) return 1;
  std::printf("accounts created in %.1f s\n", Seconds(TClock::now() - c0));
  if (!server.Start()) return 1;
  const qint64 pid = server.Pid();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const TProcSample idle = Sample(pid);

  TLoadOptions o;
  o.Port = server.Port();
  o.Agents = agents;
  o.UserPrefix = "agent";
  o.Password = Password;
  o.HeartbeatSeconds = heartbeat;
  o.ConnectPerSecond = 1000;
  // One heartbeat interval, so every agent beats at its own phase.
  const double settle = std::min(10.0, window);
  o.DurationSeconds = settle + window + 5;
  o.Threads = 2;
  const auto r0 = TClock::now();
  TBackgroundLoad load(o);
  if (!load.WaitReady(600)) return 1;
  const TProcSample ramped = Sample(pid);
  std::printf("ramp: %.1f s, server CPU during the ramp %.2f s\n", Seconds(TClock::now() - r0),
              ramped.CpuSeconds - idle.CpuSeconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(settle));

  const TProcSample a = Sample(pid);
  const auto t0 = TClock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(window));
  const TProcSample b = Sample(pid);
  const double wall = Seconds(TClock::now() - t0);
  const TLoadResult& r = load.Join();
  PrintLoadResult("agents", r);
  std::printf("server before the agents: RSS %.1f MB\n", idle.RssKb / 1024.0);
  std::printf("server with the agents: RSS %.1f MB, peak (VmHWM) %.1f MB (target < 300 MB)\n",
              b.RssKb / 1024.0, b.HwmKb / 1024.0);
  std::printf("server CPU over %.1f s: %.2f s = %.2f %% of one core (target < 10 %%)\n", wall,
              b.CpuSeconds - a.CpuSeconds, 100.0 * (b.CpuSeconds - a.CpuSeconds) / wall);
  server.Stop();
  return r.LoggedIn == agents && r.StillConnected == agents && r.Disconnected == 0 ? 0 : 1;
}

int BenchCalls(int agents, int each) {
  const int total = agents * each;
  std::printf("== call records: %d agents sending %d each in parallel (%d)\n", agents, each, total);
  PrintLoad();
  TBenchServer server;
  if (!server.AddAccounts("caller", agents) || !server.Start()) return 1;

  std::vector<std::unique_ptr<TAgentClient>> clients;
  for (int i = 1; i <= agents; ++i) {
    auto c = std::make_unique<TAgentClient>();
    auto answer = c->Connect("127.0.0.1", server.Port()) ? c->Login("caller" + std::to_string(i), Password)
                                                         : std::nullopt;
    if (!answer || answer->Result != 0) {
      std::fprintf(stderr, "login of caller%d failed: %s\n", i, c->Error().c_str());
      return 1;
    }
    clients.push_back(std::move(c));
  }

  // Talk times 0..59: a 0 counts as a failed call, the rest add to the talk time.
  auto talk = [](int k) { return k % 60; };
  sqlite3* db = nullptr;
  sqlite3_open_v2(server.DatabasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 1000);
  auto stored = [db] {
    sqlite3_stmt* q = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tCall", -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      n = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return n;
  };

  std::atomic<int> sendErrors{0};
  const auto t0 = TClock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < agents; ++i)
    senders.emplace_back([&, i] {
      const std::string user = "caller" + std::to_string(i + 1);
      for (int k = 0; k < each; ++k) {
        const TCallRecord rec = MakeCallRecord(user + "-" + std::to_string(k), user, "partner", 45000.5,
                                               45000.5 + talk(k) / 86400.0, talk(k), false);
        if (!clients[i]->SendCallRecord(rec)) ++sendErrors;
      }
    });
  for (auto& t : senders) t.join();
  const double sendSeconds = Seconds(TClock::now() - t0);

  // Stored count over time, until all are in or nothing moves for 10 s.
  long n = 0, last = -1;
  auto lastMove = TClock::now();
  double half = 0;
  while (n < total && TClock::now() - lastMove < std::chrono::seconds(10)) {
    n = stored();
    if (n != last) {
      last = n;
      lastMove = TClock::now();
    }
    if (half == 0 && n >= total / 2) half = Seconds(TClock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double all = Seconds(lastMove - t0);

  // Each call once, the counters exact.
  int wrongCounters = 0;
  long distinct = 0;
  {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(DISTINCT callid) FROM tCall", -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) distinct = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    int expectFailed = 0, expectTalk = 0;
    for (int k = 0; k < each; ++k) talk(k) > 0 ? expectTalk += talk(k) : ++expectFailed;
    sqlite3_prepare_v2(db, "SELECT username,calltimes,callfaildtimes,callduration FROM tUser", -1, &q,
                       nullptr);
    int rows = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++rows;
      if (sqlite3_column_int(q, 1) != each || sqlite3_column_int(q, 2) != expectFailed ||
          sqlite3_column_int(q, 3) != expectTalk)
        ++wrongCounters;
    }
    sqlite3_finalize(q);
    if (rows != agents) wrongCounters += std::abs(rows - agents);
  }
  sqlite3_close(db);
  for (auto& c : clients) c->Close();

  std::printf("sent in %.2f s (%d send errors); stored %ld of %d (%ld distinct ids) in %.2f s\n", sendSeconds,
              sendErrors.load(), n, total, distinct, all);
  std::printf("stored per second: %.0f overall (target >= 2000); first half in %.2f s = %.0f/s\n",
              all > 0 ? n / all : 0.0, half, half > 0 ? (total / 2) / half : 0.0);
  std::printf("agents with wrong counters: %d\n", wrongCounters);
  server.Stop();
  return n == total && distinct == total && wrongCounters == 0 && sendErrors == 0 ? 0 : 1;
}

// The first logins after a restart: every account a legacy plain-text row, so each first login
// costs one argon2id computation at the program's own cost (the re-hash). Probe agents, logged in
// before, send a call record every 100 ms throughout; a reader sees each arrive in the database.
int BenchStorm(int agents, int probes, bool hashed) {
  std::printf("== restart storm: %d agents log in at once (%s rows), %d probe agents send call records\n", agents,
              hashed ? "hashed" : "legacy", probes);
  PrintLoad();
  TBenchServer server;
  {
    // Plain rows as an older installation left them; the server hashes each at its first login.
    TDataModule1 db;
    if (!db.ConnectDatabase(server.DatabasePath())) return 1;
  }
  // Hashed rows share one hash made at the program's cost: each first login still costs one full
  // check, since the server remembers passed checks by name.
  const std::string stored = hashed ? HashPassword(QString::fromStdString(Password)).toStdString() : Password;
  if (stored.empty()) return 1;
  sqlite3* raw = nullptr;
  sqlite3_open(server.DatabasePath().toUtf8().constData(), &raw);
  sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& [prefix, count] : {std::pair<std::string, int>{"storm", agents}, {"probe", probes}})
    for (int i = 1; i <= count; ++i) {
      const std::string sql = "INSERT INTO tUser(username,password,skypeid) VALUES('" + prefix + std::to_string(i) +
                              "','" + stored + "','x')";
      sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr);
    }
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  if (!server.Start()) return 1;

  std::vector<std::unique_ptr<TAgentClient>> clients;
  for (int i = 1; i <= probes; ++i) {
    auto c = std::make_unique<TAgentClient>();
    auto a = c->Connect("127.0.0.1", server.Port()) ? c->Login("probe" + std::to_string(i), Password) : std::nullopt;
    if (!a || a->Result != 0) return 1;
    clients.push_back(std::move(c));
  }

  // Sent records by id, and when each was seen in the database.
  std::mutex lock;
  std::map<std::string, TClock::time_point> sent;
  std::vector<std::pair<TClock::time_point, double>> seen;  // when sent, delay in ms
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(server.DatabasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 1000);
    sqlite3_int64 last = 0;
    while (!stop) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, "SELECT rowid, callid FROM tCall WHERE rowid > ?1", -1, &q, nullptr);
      sqlite3_bind_int64(q, 1, last);
      const auto now = TClock::now();
      while (sqlite3_step(q) == SQLITE_ROW) {
        last = sqlite3_column_int64(q, 0);
        const std::string id = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
        std::lock_guard<std::mutex> g(lock);
        if (auto it = sent.find(id); it != sent.end()) seen.emplace_back(it->second, Seconds(now - it->second) * 1000);
      }
      sqlite3_finalize(q);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sqlite3_close(db);
  });
  std::vector<std::thread> senders;
  for (int i = 0; i < probes; ++i)
    senders.emplace_back([&, i] {
      const std::string user = "probe" + std::to_string(i + 1);
      for (int k = 0; !stop; ++k) {
        const std::string id = user + "-" + std::to_string(k);
        {
          std::lock_guard<std::mutex> g(lock);
          sent[id] = TClock::now();
        }
        clients[i]->SendCallRecord(MakeCallRecord(id, user, "partner", 45000.5, 45000.6, 10, false));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });

  const TProcSample before = Sample(server.Pid());
  TLoadOptions o;
  o.Port = server.Port();
  o.Agents = agents;
  o.UserPrefix = "storm";
  o.Password = Password;
  o.HeartbeatSeconds = 0;
  o.DurationSeconds = 0.5;
  o.ConnectPerSecond = 0;  // all at once, as after a restart
  o.Threads = 2;
  const auto stormStart = TClock::now();
  const TLoadResult r = RunLoad(o);
  const TProcSample after = Sample(server.Pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  for (auto& t : senders) t.join();
  reader.join();

  PrintLoadResult("storm agents", r);
  // Records sent until the last storm agent was in, and those sent after, while the load generator
  // lets its 2,000 agents go (a mass disconnect, reported apart).
  std::size_t unseen = 0;
  std::vector<double> delays, delaysAfter;
  {
    std::lock_guard<std::mutex> g(lock);
    unseen = sent.size() - seen.size();
    const auto allIn = stormStart + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(r.RampSeconds));
    for (const auto& [when, ms] : seen) (when <= allIn ? delays : delaysAfter).push_back(ms);
  }
  std::printf("all %d logged in after %.2f s (target < 25 s); login answer p50 %.0f ms, max %.0f ms\n",
              r.LoggedIn, r.RampSeconds, Percentile(r.LoginMs, 50), Percentile(r.LoginMs, 100));
  std::printf("probe call records sent during the storm: %zu stored, stored after p50 %.1f ms, p99 %.1f ms, max %.1f ms "
              "(target: none over 100 ms; includes up to 5 ms of polling); %zu not seen at the end\n",
              delays.size(), Percentile(delays, 50), Percentile(delays, 99), Percentile(delays, 100), unseen);
  std::printf("probe call records sent after, while the storm agents disconnect: %zu stored, p50 %.1f ms, p99 %.1f ms, "
              "max %.1f ms\n",
              delaysAfter.size(), Percentile(delaysAfter, 50), Percentile(delaysAfter, 99), Percentile(delaysAfter, 100));
  std::printf("server: CPU during the storm %.1f s, peak RSS (VmHWM) %.1f MB\n", after.CpuSeconds - before.CpuSeconds,
              after.HwmKb / 1024.0);
  server.Stop();
  return r.LoggedIn == agents ? 0 : 1;
}

void RaiseClientLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: bench_agents login [seconds=30]\n"
               "       bench_agents many [agents=10000] [window-seconds=45] [heartbeat-seconds=10, 0: none]\n"
               "       bench_agents calls [agents=100] [records-per-agent=300]\n"
               "       bench_agents storm [agents=2000] [probe-agents=10] [legacy|hashed]\n"
               "       bench_agents --smoke\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  TTestIsolation isolation;  // never the user's documents, database or lock
  QCoreApplication app(argc, argv);
  if (sodium_init() < 0) return 1;
  RaiseClientLimit();
  const std::string cmd = argc > 1 ? argv[1] : "";
  auto arg = [&](int i, double def) { return argc > i ? std::atof(argv[i]) : def; };
  if (cmd == "--smoke") {
    int rc = BenchLogin(2, 50, 5);
    rc |= BenchMany(200, 2, 10);
    rc |= BenchCalls(10, 20);
    return rc;
  }
  if (cmd == "login") return BenchLogin(arg(2, 30), 1000, 50);
  if (cmd == "many") return BenchMany(int(arg(2, 10000)), arg(3, 45), arg(4, 10));
  if (cmd == "calls") return BenchCalls(int(arg(2, 100)), int(arg(3, 300)));
  if (cmd == "storm") return BenchStorm(int(arg(2, 2000)), int(arg(3, 10)), argc > 4 && std::string(argv[4]) == "hashed");
  return Usage();
}
