// The real program against someone who can reach its port: connections that never log in, and
// (from a second loopback address) the agents that must keep working meanwhile.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "ServerProcess.h"
#include "uDataModule.h"

#include <QDir>
#include <QFile>

#include <poll.h>

#include <memory>
#include <vector>

namespace {
using tcp = asio::ip::tcp;

QString LogText(TServerProcess& server) {
  QFile f(QDir(server.DocumentsPath()).filePath("ZelkServer.log"));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void AddAccounts(TServerProcess& server, std::initializer_list<const char*> names) {
  TDataModule1 db;
  ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
  for (const char* name : names) {
    tUserInfoModel u;
    u.username = name;
    u.password = "pw";
    ASSERT_TRUE(db.AddUser(u));
  }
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
  server.WriteIni("LOGINGRACE=2\r\nMAXSILENTPERADDRESS=4\r\n");
  ASSERT_TRUE(server.Start(false)) << server.StdErr().toStdString();
  asio::io_context io;

  // Four silent connections from 127.0.0.2 are held; the fifth is closed at once.
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(Silent(io, "127.0.0.2", server.Port()));
  auto fifth = Silent(io, "127.0.0.2", server.Port());
  EXPECT_TRUE(ClosedWithin(*fifth, 5000));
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
  EXPECT_TRUE(TServerProcess::WaitFor([&] { return LogText(server).contains("Closed, no login within"); }, 5000));
  const QString log = LogText(server);
  EXPECT_EQ(log.count("Refused connection from 127.0.0.2"), 1) << log.toStdString();
  EXPECT_EQ(log.count("Closed, no login within 2 s: 127.0.0.2"), 1) << log.toStdString();
  EXPECT_EQ(log.count("Closed, no login within 2 s: 127.0.0.1"), 0) << log.toStdString();
}
