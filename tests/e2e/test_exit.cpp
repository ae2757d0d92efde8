// The operator ends the program the way a screen reader would: the caption bar's menu button, then
// "退出系统", both found and pressed through the platform accessibility tree of the real program.
#include <gtest/gtest.h>

#include <QFile>

#include "AccessibleDesktop.h"
#include "AgentClient.h"
#include "ServerProcess.h"
#include "uDataModule.h"

#include <memory>
#include <optional>

TEST(ExitE2E, ExitFromTheMenuEndsCleanlyWithEveryAgentToldAndTheDatabaseIntact) {
  if (!TAccessibleDesktop::Available()) GTEST_SKIP() << "no virtual display server on this machine";
  TAccessibleDesktop desktop;
  ASSERT_TRUE(desktop.Start()) << desktop.Error().toStdString();

  TServerProcess server;
  AddAccounts(server, {"alice", "bob"});
  // The hook adds the virtual desktop's variables to the server's environment; it has to be set
  // before Start to take effect.
  server.EnvironmentHook = [&](QProcessEnvironment& env) { desktop.AddTo(env); };
  ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  ASSERT_TRUE(desktop.ConnectAccessibility()) << desktop.Error().toStdString();

  // Both agents log in with result 0 and stay connected, so each can later see its connection
  // closed by the exit.
  std::vector<std::unique_ptr<TAgentClient>> agents;
  for (const char* name : {"alice", "bob"}) {
    auto c = std::make_unique<TAgentClient>();
    ASSERT_TRUE(c->Connect("127.0.0.1", server.Port())) << c->Error();
    auto answer = c->Login(name, "pw");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->Result, 0);
    agents.push_back(std::move(c));
  }
  // The test waits, opening the database afresh on each poll, until alice's call is stored, so the
  // exit starts only after the record has been written.
  const TCallRecord call = MakeCallRecord("exit-call-1", "alice", "echo123", 45000, 45000.01, 40, false);
  ASSERT_TRUE(agents[0]->SendCallRecord(call));
  ASSERT_TRUE(TServerProcess::WaitFor([&] {
    TDataModule1 db;
    return db.ConnectDatabase(server.DatabasePath()) && db.CallExists("exit-call-1");
  }, 10000));

  const auto mainWindow = desktop.WaitFind(ATSPI_ROLE_FRAME, QString::fromUtf8("ZelkServer 录音服务器"), 30000);
  ASSERT_TRUE(mainWindow) << "the main window is not in the accessibility tree";
  const auto menuButton = desktop.WaitFind(ATSPI_ROLE_PUSH_BUTTON, QString::fromUtf8("菜单"), 30000);
  ASSERT_TRUE(menuButton) << "the caption bar's menu button is not in the accessibility tree\n" << desktop.Dump();
  // The exit item is searched for only after the menu button has been pressed and the menu is
  // open.
  ASSERT_TRUE(desktop.DoAction(*menuButton, "Press"));
  const auto exitItem = desktop.WaitFind(ATSPI_ROLE_MENU_ITEM, QString::fromUtf8("退出系统"), 20000);
  ASSERT_TRUE(exitItem) << "the open menu has no row 退出系统\n" << desktop.Dump();
  // The result of this press is not checked.
  desktop.DoAction(*exitItem, "Press");  // the program may be gone before it answers

  ASSERT_TRUE(server.Process().waitForFinished(20000)) << server.StdErr().toStdString();
  EXPECT_EQ(server.Process().exitStatus(), QProcess::NormalExit);
  // Exiting from the menu must end the program normally with code 0 within 20 s.
  EXPECT_EQ(server.Process().exitCode(), 0) << server.StdErr().toStdString();
  // Each agent must see its connection closed by the server.
  for (auto& agent : agents) EXPECT_TRUE(agent->WaitClosed()) << "an agent was not told";

  // Closed cleanly: no write-ahead log left behind, and everything stored is there.
  EXPECT_FALSE(QFile::exists(server.DatabasePath() + "-wal"));
  TDataModule1 db;
  // The database is reopened after the exit: the stored call and the account bob must both still
  // be found.
  ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
  EXPECT_TRUE(db.CallExists("exit-call-1"));
  std::optional<tUserInfoModel> bob;
  EXPECT_TRUE(db.FindUser("bob", bob) && bob);
}
