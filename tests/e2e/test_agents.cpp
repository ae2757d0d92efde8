// The real program over 127.0.0.1, spoken to through the simulator's client library.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "ServerProcess.h"
#include "uClients.h"
#include "uDataModule.h"

#include <QElapsedTimer>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {
// Each test gets its own server process with accounts alice and bob (password "pw", Skype id
// "<name>.skype", quit password "qp"), started before the test body runs.
class AgentsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // Accounts go in before the start, through the same database file the program opens.
      TDataModule1 db;
      ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
      for (const char* name : {"alice", "bob"}) {
        tUserInfoModel u;
        u.username = name;
        u.password = "pw";
        u.skypeid = QString(name) + ".skype";
        u.skypepassword = "sp";
        u.quitpassword = "qp";
        ASSERT_TRUE(db.AddUser(u));
      }
    }
    // The shutdown test holds a thousand connections from one address that never speak.
    server.WriteIni("MAXSILENTPERADDRESS=2000\r\n[RECORDCONFIG]\r\nMP3BIT=24\r\nSAMPLERATE=8000\r\n");
    ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  }

  std::unique_ptr<TAgentClient> Connect() {
    auto c = std::make_unique<TAgentClient>();
    EXPECT_TRUE(c->Connect("127.0.0.1", server.Port())) << c->Error();
    return c;
  }

  // Each call opens a fresh connection to read what the program has written. The result is empty
  // when the file cannot be opened.
  std::optional<tUserInfoModel> Account(const QString& name) {
    TDataModule1 db;
    std::optional<tUserInfoModel> u;
    if (db.ConnectDatabase(server.DatabasePath())) db.FindUser(name, u);
    return u;
  }
  bool CallStored(const QString& id) {
    TDataModule1 db;
    return db.ConnectDatabase(server.DatabasePath()) && db.CallExists(id);
  }

  TServerProcess server;
};
}  // namespace

TEST_F(AgentsE2E, LoginAnswersAndSequenceNumbers) {
  auto c = Connect();
  // Wrong password first: result 2, the name as sent, settings without credentials; sequence 1.
  ASSERT_TRUE(c->SendLogin(std::string(32, 'z'), "pw"));
  auto bad = c->ReceiveCommand(CMD_LOGINANSWER);
  ASSERT_TRUE(bad);
  // Answers on a connection are numbered: this failed login is 1 and the later good one is 2, so
  // the heartbeat and the skipped commands in between get no answer.
  EXPECT_EQ(bad->Block.Sequence, 1);
  const auto a = bad->As<TLoginAnswer>();
  EXPECT_EQ(FieldBytes(a.UserName), std::string(32, 'z'));
  EXPECT_EQ(a.Result, 2);
  EXPECT_EQ(a.Compress, 0);
  EXPECT_EQ(a.Mp3Bit, 24);
  EXPECT_EQ(a.SampleRate, 8000);
  EXPECT_EQ(FieldBytes(a.SkypeId), "");

  // Length 0 and unknown codes are skipped; the connection stays in step.
  ASSERT_TRUE(c->SendRaw(CMD_HEARTBEAT, nullptr, 0));
  char junk[32] = {};
  // Code 15 with 32 zero bytes stands for a command the server does not know.
  ASSERT_TRUE(c->SendRaw(15, junk, sizeof junk));
  ASSERT_TRUE(c->SendHeartbeat("alice"));

  ASSERT_TRUE(c->SendLogin("alice", "pw"));
  auto ok = c->ReceiveCommand(CMD_LOGINANSWER);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Block.Sequence, 2);
  const auto b = ok->As<TLoginAnswer>();
  EXPECT_EQ(b.Result, 0);
  EXPECT_EQ(b.Compress, 1);
  EXPECT_EQ(FieldBytes(b.UserName), "alice");
  EXPECT_EQ(FieldBytes(b.SkypeId), "alice.skype");
  EXPECT_EQ(FieldBytes(b.QuitPassword), "qp");
}

TEST_F(AgentsE2E, DoubleLoginKicksTheFirstConnection) {
  auto first = Connect();
  ASSERT_TRUE(first->Login("alice", "pw"));
  auto second = Connect();
  auto answer = second->Login("alice", "pw");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Result, 0);
  // The first connection gets a kick with reason 1 and is then closed by the server.
  auto kick = first->ReceiveCommand(CMD_KICK);
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->As<TKickRecord>().Reason, 1);
  EXPECT_TRUE(first->WaitClosed());
  // The second stays logged in: its call records are stored.
  ASSERT_TRUE(second->SendCallRecord(MakeCallRecord("dbl-1", "alice", "p", 45000, 45000.1, 5, false)));
  EXPECT_TRUE(TServerProcess::WaitFor([&] { return CallStored("dbl-1"); }, 5000));
}

TEST_F(AgentsE2E, CallRecordsStoredOnceWithExactCountersAndRefusals) {
  auto anon = Connect();
  // This connection has not logged in, so its record must be refused.
  ASSERT_TRUE(anon->SendCallRecord(MakeCallRecord("r-anon", "alice", "p", 45000, 45000.1, 5, false)));
  auto c = Connect();
  ASSERT_TRUE(c->Login("alice", "pw"));
  ASSERT_TRUE(c->SendStatus("alice", "echo123", 2));
  // A record for bob on alice's connection must also be refused.
  ASSERT_TRUE(c->SendCallRecord(MakeCallRecord("r-bob", "bob", "p", 45000, 45000.1, 5, false)));
  const TCallRecord rec = MakeCallRecord("r-1", "alice", "echo123", 45000.25, 45000.5, 0, false);
  ASSERT_TRUE(c->SendCallRecord(rec));
  ASSERT_TRUE(c->SendCallRecord(rec));
  const TCallRecord talk = MakeCallRecord("r-2", "alice", "echo123", 45000.25, 45000.5, 40, false);
  // The first 100 bytes are sent, so the talk time is lost. Counters then trace as r-1 (talk 0,
  // sent twice, counted once), r-2 (talk 0) and r-3 (talk 30): three calls, two failed, 30 s in
  // all.
  ASSERT_TRUE(c->SendRaw(CMD_CALLRECORD, &talk, 100));  // short: talk time reads 0
  ASSERT_TRUE(c->SendCallRecord(MakeCallRecord("r-3", "alice", "x", 45000.25, 45000.5, 30, true)));
  // r-3 was sent last, and the test treats its arrival as the point after which the earlier
  // records have been handled.
  ASSERT_TRUE(TServerProcess::WaitFor([&] { return CallStored("r-3"); }, 5000));
  // Both connections still work after the refusals.
  ASSERT_TRUE(c->Login("alice", "pw"));
  ASSERT_TRUE(anon->Login("bob", "pw"));

  EXPECT_FALSE(CallStored("r-anon"));
  EXPECT_FALSE(CallStored("r-bob"));
  auto alice = Account("alice");
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->calltimes, 3);
  EXPECT_EQ(alice->callfaildtimes, 2);
  EXPECT_EQ(alice->callduration, 30);
  auto bob = Account("bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->calltimes, 0);
}

TEST_F(AgentsE2E, LogoutClosesAndShutdownWithAThousandAgentsIsQuick) {
  auto c = Connect();
  ASSERT_TRUE(c->Login("alice", "pw"));
  // After a logout the server closes the connection itself.
  ASSERT_TRUE(c->SendLogout("alice"));
  EXPECT_TRUE(c->WaitClosed());

  // A thousand sockets in this test process need that many file descriptors.
  ASSERT_TRUE(RaiseOpenFilesLimit());
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                                   static_cast<unsigned short>(server.Port()));
  // These sockets never send anything; MAXSILENTPERADDRESS=2000 in SetUp keeps them from being
  // refused.
  for (int i = 0; i < 1000; ++i) {
    sockets.push_back(std::make_unique<asio::ip::tcp::socket>(io));
    sockets.back()->connect(ep);
  }
  // A login on a fresh connection answers only once the server has caught up with the others.
  auto last = Connect();
  ASSERT_TRUE(last->Login("bob", "pw", 10000ms));
  QElapsedTimer t;
  t.start();
  // The stop must finish within 5 s with the thousand connections still open, and end normally
  // with exit code 0.
  EXPECT_TRUE(server.Stop(10000));
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_EQ(server.Process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server.Process().exitCode(), 0);
}
