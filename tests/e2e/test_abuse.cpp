// The real program against someone who can reach its port: connections that never log in, floods
// of wrong passwords, and the agents that must keep working meanwhile.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "ServerProcess.h"
#include "uClients.h"
#include "uDataModule.h"

#include <QDir>
#include <QFile>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {
using tcp = asio::ip::tcp;

QString LogText(TServerProcess& server) {
  QFile f(QDir(server.DocumentsPath()).filePath("ZelkServer.log"));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A connection from `from` (any 127.x.y.z is loopback) that sends nothing.
std::unique_ptr<tcp::socket> Silent(asio::io_context& io, const char* from, int port) {
  auto s = std::make_unique<tcp::socket>(io);
  s->open(tcp::v4());
  s->bind(tcp::endpoint(asio::ip::make_address(from), 0));
  s->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  return s;
}

// True when the server closed the connection within `ms` (end of stream or reset).
bool ClosedWithin(tcp::socket& s, int ms) {
  pollfd p{s.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char c;
  asio::error_code ec;
  s.read_some(asio::buffer(&c, 1), ec);
  return bool(ec);
}
}  // namespace

TEST(AbuseE2E, SilentConnectionsAreCappedPerAddressAndClosedAfterTheGraceTime) {
  TServerProcess server;
  AddAccounts(server, {"alice", "bob"});
  server.WriteIni("LOGINGRACE=4\r\nMAXSILENTPERADDRESS=4\r\n");
  ASSERT_TRUE(server.Start(false)) << server.StdErr().toStdString();
  asio::io_context io;

  // Four silent connections from 127.0.0.2 are held. Once they have been silent a while (2 s, half
  // the grace time), a further one is closed at once; a probe the server keeps is let go again, so
  // only the four ever count.
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(Silent(io, "127.0.0.2", server.Port()));
  EXPECT_TRUE(TServerProcess::WaitFor(
      [&] {
        auto probe = Silent(io, "127.0.0.2", server.Port());
        return ClosedWithin(*probe, 250);
      },
      10000));
  for (auto& s : silent) EXPECT_FALSE(ClosedWithin(*s, 50));

  // Another address is not affected by the cap: agents log in, and one that logged in is kept.
  TAgentClient alice;
  ASSERT_TRUE(alice.Connect("127.0.0.1", server.Port())) << alice.Error();
  auto a = alice.Login("alice", "pw");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Result, 0);

  // After the grace time the silent ones are gone, and their address may connect again.
  for (auto& s : silent) EXPECT_TRUE(ClosedWithin(*s, 10000));
  auto again = Silent(io, "127.0.0.2", server.Port());
  EXPECT_FALSE(ClosedWithin(*again, 200));

  // Alice, logged in before the grace time ran out, still has her connection.
  auto b = alice.Login("alice", "pw");
  ASSERT_TRUE(b) << "the logged-in agent lost its connection";
  EXPECT_EQ(b->Result, 0);
  TAgentClient bob;
  ASSERT_TRUE(bob.Connect("127.0.0.1", server.Port())) << bob.Error();
  auto c = bob.Login("bob", "pw");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Result, 0);

  // Each reason named once for the address, however many connections it cost.
  EXPECT_TRUE(TServerProcess::WaitFor([&] { return LogText(server).contains("Closed, no login within"); }, 10000));
  const QString log = LogText(server);
  EXPECT_EQ(log.count("Refused connection from 127.0.0.2"), 1) << log.toStdString();
  EXPECT_EQ(log.count("Closed, no login within 4 s: 127.0.0.2"), 1) << log.toStdString();
  EXPECT_EQ(log.count("Closed, no login within 4 s: 127.0.0.1"), 0) << log.toStdString();
}

TEST(AbuseE2E, AWrongPasswordFloodHoldsUpNoCallRecordAndCostsFiveChecks) {
  // The accounts carry the program's real hash cost, so every checked attempt costs one argon2id.
  TServerProcess server;
  AddAccounts(server, {"alice", "bob"});
  server.WriteIni();
  ASSERT_TRUE(server.Start(false)) << server.StdErr().toStdString();
  TAgentClient bob;
  ASSERT_TRUE(bob.Connect("127.0.0.1", server.Port())) << bob.Error();
  auto b = bob.Login("bob", "pw");
  ASSERT_TRUE(b && b->Result == 0);

  // 200 attempts a second for alice with a wrong password, from the address bob uses as well.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, accepted{0};
  using TClock = std::chrono::steady_clock;
  const TClock::time_point attackStart = TClock::now();
  std::thread attacker([&] {
    TAgentClient c;
    if (!c.Connect("127.0.0.1", server.Port())) return;
    for (auto next = TClock::now(); !stop; next += std::chrono::milliseconds(5)) {
      auto a = c.Login("alice", "wrong");
      if (!a) return;
      ++answered;
      if (a->Result == 0) ++accepted;
      std::this_thread::sleep_until(next);
    }
  });

  // Meanwhile bob sends a call record every 50 ms; each is stored before he sends the next.
  TDataModule1 db;
  ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
  double worstMs = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "flood-" + std::to_string(i);
    const TClock::time_point sent = TClock::now();
    ASSERT_TRUE(bob.SendCallRecord(MakeCallRecord(id, "bob", "x", 46000.1, 46000.2, 5, false)));
    ASSERT_TRUE(TServerProcess::WaitFor([&] { return db.CallExists(QString::fromStdString(id)); }, 10000)) << id;
    worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(TClock::now() - sent).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int answeredDuringRecords = answered;
  stop = true;
  attacker.join();
  const double attackSeconds = std::chrono::duration<double>(TClock::now() - attackStart).count();
  std::printf("flood: %d attempts answered in %.2f s; slowest call record stored after %.1f ms\n",
              answered.load(), attackSeconds, worstMs);

  EXPECT_GT(answeredDuringRecords, 20) << "the flood ran while the records were sent";
  EXPECT_EQ(accepted, 0);
  // Checks cost one log line each; the back-off (5 s) outlasts a flood this short, so only the first
  // five were checked. The back-off itself is named once.
  const QString log = LogText(server);
  const int checked = static_cast<int>(log.count("Login failed: alice from 127.0.0.1"));
  if (attackSeconds < TLoginThrottle::FirstBackoff.count())
    EXPECT_EQ(checked, 5) << log.toStdString();
  else
    EXPECT_LE(checked, 6) << log.toStdString();
  EXPECT_EQ(log.count("Failed logins for alice from 127.0.0.1:"), checked - 4) << log.toStdString();
}
