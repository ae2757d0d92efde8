// agent-sim run as a user runs it, against the real program: what it says about refusals and
// failed uploads, and the calls its load generator stores.
#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "uDataModule.h"

#include <QFile>
#include <QProcess>
#include <QSet>

#include <cmath>

#ifdef ZELK_AGENTSIM_BIN
namespace {
// Exit stays -1 when the run timed out and was killed, so a hang fails every exit-code check
// instead of passing one.
struct TRun {
  int Exit = -1;
  QString Out, Err;
};

class AgentSim : public ::testing::Test {
 protected:
  // The two agent accounts are added before the server starts, and that one server serves every
  // Run in the test.
  void SetUp() override {
    TDataModule1::SetPasswordHashLimits(1, 8192);
    AddAccounts(server, {"agent1", "agent2"});
    ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  }

  TRun Run(QStringList args) {
    // Every command except --help gets this server's port appended, so the tests never pass --port
    // themselves; an empty list gets nothing.
    if (!args.isEmpty() && args[0] != "--help") args << "--port" << QString::number(server.Port());
    QProcess p;
    p.setProcessEnvironment(server.Environment());
    p.start(ZELK_AGENTSIM_BIN, args);
    TRun r;
    // If the program does not end within 60 s it is killed and reaped, and the returned TRun has
    // Exit -1 and empty output.
    if (!p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
      return r;
    }
    r.Exit = p.exitCode();
    // Both streams are read only after the process has ended and are decoded as UTF-8.
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
  }

  TServerProcess server;
};

TEST_F(AgentSim, SaysWhyALoginOrAnUploadWasRefusedAndListsTheStatusCodes) {
  const TRun help = Run({"--help"});
  EXPECT_EQ(help.Exit, 0);
  EXPECT_TRUE(
      help.Out.contains("0 waiting for Skype, 1 ready, 2 in a call, 3 not logged in, 4 Skype not running"))
      << help.Out.toStdString();

  // A wrong password must give exit code 1 and a message on standard error naming result 2.
  const TRun refused = Run({"login", "--user", "agent1", "--password", "wrong"});
  EXPECT_EQ(refused.Exit, 1);
  EXPECT_TRUE(refused.Err.contains("login refused: result 2: unknown account or wrong password"))
      << refused.Err.toStdString();

  const QString file = server.Root() + "/take.mp3";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'r'));
  }
  // The upload given an --md5 must fail with result 0 and exit 1. The same file without --md5 must
  // succeed with result 1 and exit 0.
  const TRun bad = Run({"upload", file, "--user", "agent1", "--password", "pw", "--md5", QString(32, '0')});
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_TRUE(bad.Out.contains("upload result: 0")) << bad.Out.toStdString();
  EXPECT_TRUE(bad.Err.contains("upload result 0: the server did not keep the file")) << bad.Err.toStdString();

  const TRun good = Run({"upload", file, "--user", "agent1", "--password", "pw"});
  EXPECT_EQ(good.Exit, 0) << good.Err.toStdString();
  EXPECT_TRUE(good.Out.contains("upload result: 1"));
  EXPECT_FALSE(good.Err.contains("did not keep"));
}

TEST_F(AgentSim, LoadStoresCallsOfNowWithMatchingTalkTimesAndSeveralPartners) {
  // OLE dates count days, so one second is 1/86400 of a day. The two readings bracket the run.
  const double before = NowOleDate();
  const TRun load = Run({"load", "--agents", "2", "--password", "pw", "--heartbeat", "0",
                         "--calls-per-second", "20", "--duration", "1"});
  ASSERT_EQ(load.Exit, 0) << load.Out.toStdString() << load.Err.toStdString();
  const double after = NowOleDate();

  TDataModule1 db;
  ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
  tCallList calls;
  // The last records may still be on their way into the database.
  TServerProcess::WaitFor(
      [&] {
        calls.clear();
        db.QueryCalls(calls, TDataFilter{});
        return calls.size() >= 5;
      },
      10000);
  // The run asks for 20 calls a second over 1 s but requires only 5 stored calls.
  ASSERT_GE(calls.size(), 5u);
  QSet<QString> partners;
  for (const tCallModel& c : calls) {
    // Stored as whole seconds: a second either way.
    EXPECT_GE(c.callenddate, before - 1.0 / 86400);
    EXPECT_LE(c.callenddate, after + 1.0 / 86400);
    // The stored start-to-end difference in days, times 86400, must be within 1 s of the stored
    // duration; for example, a difference of 40/86400 days gives 40 s.
    EXPECT_NEAR((c.callenddate - c.callstartdate) * 86400.0, c.callduration, 1.0);
    EXPECT_GT(c.callduration, 0);
    partners.insert(c.partnerskypeid);
  }
  // The load must spread its calls over at least three different partners.
  EXPECT_GE(partners.size(), 3);
}
}  // namespace
#endif
