// What a screen reader finds in the running program: the main window's three tabs as page tabs
// named by their captions, and the agent panel as a list whose items follow the agents as they log
// in, take a call and log out (name = the agent, description = the detail line as painted).
#include <gtest/gtest.h>

#include "AccessibleDesktop.h"
#include "AgentClient.h"
#include "ServerProcess.h"
#include "uDataModule.h"

TEST(AccessibleWindowE2E, TabsAndTheAgentPanelFollowTheAgents) {
  if (!TAccessibleDesktop::Available()) GTEST_SKIP() << "no virtual display server on this machine";
  TAccessibleDesktop desktop;
  ASSERT_TRUE(desktop.Start()) << desktop.Error().toStdString();

  TServerProcess server;
  AddAccounts(server, {"alice", "bob"});
  server.EnvironmentHook = [&](QProcessEnvironment& env) { desktop.AddTo(env); };
  ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  ASSERT_TRUE(desktop.ConnectAccessibility()) << desktop.Error().toStdString();

  const auto window = desktop.WaitFind(ATSPI_ROLE_FRAME, QString::fromUtf8("ZelkServer 录音服务器"), 30000);
  ASSERT_TRUE(window) << "the main window is not in the accessibility tree";
  for (const char* caption : {"坐席列表", "今日通话", "通话记录管理"})
    EXPECT_TRUE(desktop.Find(*window, ATSPI_ROLE_PAGE_TAB, QString::fromUtf8(caption)))
        << "no page tab " << caption << "\n" << desktop.Dump(8);

  const auto panel = desktop.Find(*window, ATSPI_ROLE_LIST, QString::fromUtf8("客席账号"));
  ASSERT_TRUE(panel) << "the agent panel is not in the accessibility tree\n" << desktop.Dump(8);
  auto alice = [&] { return desktop.Find(*panel, ATSPI_ROLE_LIST_ITEM, "alice", 2); };
  auto aliceSays = [&](const QString& text) {
    return TAccessibleDesktop::WaitFor([&] {
      const auto item = alice();
      return item && desktop.Description(*item).contains(text);
    }, 20000);
  };
  ASSERT_TRUE(TAccessibleDesktop::WaitFor([&] { return alice().has_value(); }, 20000)) << desktop.Dump(10);
  EXPECT_TRUE(desktop.Find(*panel, ATSPI_ROLE_LIST_ITEM, "bob", 2));
  EXPECT_TRUE(aliceSays(QString::fromUtf8("未登录")));
  EXPECT_TRUE(desktop.Find(*alice(), ATSPI_ROLE_PUSH_BUTTON, QString::fromUtf8("菜单"), 1))
      << "the item's menu button is not a push button";

  TAgentClient agent;
  ASSERT_TRUE(agent.Connect("127.0.0.1", server.Port())) << agent.Error();
  const auto answer = agent.Login("alice", "pw");
  ASSERT_TRUE(answer && answer->Result == 0);
  ASSERT_TRUE(agent.SendStatus("alice", "carol", 2));
  EXPECT_TRUE(aliceSays(QString::fromUtf8("通话中:carol..."))) << desktop.Description(*alice()).toStdString();
  ASSERT_TRUE(agent.SendStatus("alice", "", 0));
  EXPECT_TRUE(aliceSays(QString::fromUtf8("等待连接Skype"))) << desktop.Description(*alice()).toStdString();
  agent.Close();
  EXPECT_TRUE(aliceSays(QString::fromUtf8("未登录"))) << desktop.Description(*alice()).toStdString();
}
