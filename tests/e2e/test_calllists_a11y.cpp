// The call history as a screen reader finds it in the real program: the tab, the query panel's
// controls each under a name of its own (the two of a pair told apart), the buttons by their
// captions, and the list as a table whose column headers and cells are read.
#include <gtest/gtest.h>

#include <QSet>

#include "AccessibleDesktop.h"
#include "ServerProcess.h"
#include "uDataModule.h"

#include <map>
#include <optional>
#include <vector>

namespace {
enum : uint {
  ATSPI_ROLE_COLUMN_HEADER = 10,
  ATSPI_ROLE_COMBO_BOX = 11,
  ATSPI_ROLE_DATE_EDITOR = 12,
  ATSPI_ROLE_SPIN_BUTTON = 52,
  ATSPI_ROLE_TABLE = 55,
  ATSPI_ROLE_TABLE_CELL = 56,
  ATSPI_ROLE_TABLE_COLUMN_HEADER = 57,
  ATSPI_ROLE_TEXT = 61,
};

struct TNode {
  TAccessibleRef Ref;
  uint Role;
  QString Name;
};

std::vector<TNode> Walk(const TAccessibleDesktop& desktop, const TAccessibleRef& root, int depth = 14) {
  std::vector<TNode> out;
  std::vector<TAccessibleRef> level{root};
  for (int d = 0; d <= depth && !level.empty(); ++d) {
    std::vector<TAccessibleRef> next;
    for (const TAccessibleRef& node : level) {
      out.push_back({node, desktop.Role(node), desktop.Name(node).trimmed()});
      for (const TAccessibleRef& child : desktop.Children(node)) next.push_back(child);
    }
    level = std::move(next);
  }
  return out;
}
}  // namespace

TEST(CallListsE2E, HistoryPageReadsWithDistinctNamesButtonCaptionsAndATable) {
  if (!TAccessibleDesktop::Available()) GTEST_SKIP() << "no virtual display server on this machine";
  TAccessibleDesktop desktop;
  ASSERT_TRUE(desktop.Start()) << desktop.Error().toStdString();

  TServerProcess server;
  AddAccounts(server, {"alice"});
  {
    TDataModule1 db;
    ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
    tCallModel c;
    c.callid = "a11y-1";
    c.username = "alice";
    c.partnerskypeid = "+8613912345678";
    c.callstartdate = TextToOleDate("2014-03-05 09:00:00");
    c.callenddate = c.callstartdate + 40 / 86400.0;
    c.createdate = c.callenddate;
    c.isupload = 0;
    c.callduration = 40;
    ASSERT_TRUE(db.AddCall(c));
  }
  server.EnvironmentHook = [&](QProcessEnvironment& env) { desktop.AddTo(env); };
  ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  ASSERT_TRUE(desktop.ConnectAccessibility()) << desktop.Error().toStdString();

  const auto mainWindow = desktop.WaitFind(ATSPI_ROLE_FRAME, QString::fromUtf8("ZelkServer 录音服务器"), 30000);
  ASSERT_TRUE(mainWindow) << "the main window is not in the accessibility tree";
  std::optional<TAccessibleRef> tab;
  for (const TNode& n : Walk(desktop, *mainWindow))
    if (n.Role == ATSPI_ROLE_PAGE_TAB && n.Name == QString::fromUtf8("通话记录管理")) tab = n.Ref;
  ASSERT_TRUE(tab) << "no tab 通话记录管理\n" << desktop.Dump(12);
  desktop.DoAction(*tab, "Press");

  // The page's controls, once the tab is shown and the history has its row.
  const QString partner = QStringLiteral("+8613912345678");
  std::vector<TNode> nodes;
  ASSERT_TRUE(TAccessibleDesktop::WaitFor([&] {
    nodes = Walk(desktop, *mainWindow);
    for (const TNode& n : nodes)
      if (n.Role == ATSPI_ROLE_TABLE_CELL && n.Name == partner) return true;
    return false;
  }, 30000)) << "the history's cell " << partner.toStdString() << " is not read\n" << desktop.Dump(14);

  std::map<QString, int> editable;  // name -> controls of an input role with it
  QSet<QString> buttons, headers, tables;
  for (const TNode& n : nodes) {
    switch (n.Role) {
      case ATSPI_ROLE_TEXT:
      case ATSPI_ROLE_SPIN_BUTTON:
      case ATSPI_ROLE_DATE_EDITOR:
      case ATSPI_ROLE_COMBO_BOX: ++editable[n.Name]; break;
      case ATSPI_ROLE_PUSH_BUTTON: buttons << n.Name; break;
      case ATSPI_ROLE_COLUMN_HEADER:
      case ATSPI_ROLE_TABLE_COLUMN_HEADER: headers << n.Name; break;
      case ATSPI_ROLE_TABLE: tables << n.Name; break;
      default: break;
    }
  }
  for (const char* name : {"通话时间 起", "通话时间 止", "通话时长 最小", "通话时长 最大", "呼叫号码"})
    EXPECT_EQ(editable[QString::fromUtf8(name)], 1) << "input control named " << name << "\n" << desktop.Dump(14);
  // The bridge names a drop-down list by its entry ("全部坐席"); what it is for is its description.
  int agentFilters = 0;
  for (const TNode& n : nodes)
    if (n.Role == ATSPI_ROLE_COMBO_BOX && desktop.Description(n.Ref) == QString::fromUtf8("客席账号")) ++agentFilters;
  EXPECT_EQ(agentFilters, 1) << "no drop-down list described as 客席账号\n" << desktop.Dump(14);
  for (const char* caption : {"查询", "导出到Excel", "另存录音文件"})
    EXPECT_TRUE(buttons.contains(QString::fromUtf8(caption))) << "button " << caption;
  EXPECT_TRUE(tables.contains(QString::fromUtf8("通话记录管理")));
  for (const char* caption : {"客席账号", "呼叫号码", "起始时间", "结束时间", "通话时长", "录音文件"})
    EXPECT_TRUE(headers.contains(QString::fromUtf8(caption))) << "column header " << caption;
}
