// The agent panel: loading from the account table and the session registry, the live events, the
// texts of an item, the sort modes, the menus, the empty-panel bubble and what a screen reader reads.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "AgentClient.h"
#include "EventsManager.h"
#include "UrlHandlerU.h"
#include "UserControl.h"
#include "uClients.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uLanguageManager.h"
#include "uTcpServer.h"

namespace {

// Pumps the event loop in 20 ms slices until done holds or ms milliseconds pass, then evaluates
// done once more, so a condition met on the last pass still counts; the default wait is ten
// seconds.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Times are day counts in doubles: one day is 1.0 and one second 1/86400, the step used to move
// the panel's clock.
constexpr double kDay = 1.0;
constexpr double kSecond = 1.0 / 86400;

// A database with the given accounts, the Chinese texts, a hub and a settable clock.
class AgentPanel : public ::testing::Test {
 protected:
  // The language variable is set before the language manager is built, and the globals point at
  // fixture members before any panel exists. The panel reads time only through the clock lambda,
  // so tests move now to simulate elapsed time.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    qputenv("U3_ENV_LANGUAGE", "2052");
    lang = std::make_unique<tLanguageManager>();
    LanguageManager = lang.get();
    TDataModule1::SetPasswordHashLimits(1, 8192);
    ASSERT_TRUE(db.ConnectDatabase(dir.filePath("db.sqlite")));
    DataModule1 = &db;
    EventManager = &hub;
    now = 46000.5;
    TUserControlList::SetClock([this] { return now; });
  }
  // The panel is destroyed first, while the globals it was built with still point at live objects;
  // the clock is reset to an empty function.
  void TearDown() override {
    panel.reset();
    TUserControlList::SetClock({});
    EventManager = nullptr;
    DataModule1 = nullptr;
    LanguageManager = nullptr;
    qunsetenv("U3_ENV_LANGUAGE");
  }
  // Adds a user with password pw, then calls rows. talked = calls - failed; row 0 carries duration
  // - (talked - 1), the other talked rows 1 second each, the rest 0 and so count as failed.
  // Example: 5 calls, 1 failed, 200 s gives talked 4, rows of 197, 1, 1, 1 and 0, summing to 200.
  void AddAccount(const QString& name, double created, int calls = 0, int failed = 0, int duration = 0) {
    tUserInfoModel u;
    u.username = name;
    u.password = "pw";
    u.createdate = created;
    ASSERT_TRUE(db.AddUser(u));
    for (int i = 0; i < calls; ++i) {
      tCallModel c;
      c.callid = QString("%1-%2").arg(name).arg(i);
      c.username = name;
      c.createdate = c.callstartdate = c.callenddate = 46000;
      // The connected calls share the talk time; a call without talk time counts as failed.
      const int talked = calls - failed;
      c.callduration = i >= talked ? 0 : i == 0 ? duration - (talked - 1) : 1;
      c.partnerskypeid = "p";
      ASSERT_TRUE(db.AddCall(c));
    }
  }
  // The panel is created once at 700 by 500 and reused; a null registry means no session states.
  // After the load ends, the events posted to the panel are delivered so results queued at its end
  // apply before any check.
  void Load(TClientManager* registry = nullptr) {
    if (!panel) {
      panel = std::make_unique<TUserControlList>(nullptr, &hub);
      panel->resize(700, 500);
    }
    panel->Registry = registry;
    panel->ReloadAgents();
    ASSERT_TRUE(WaitFor([&] { return !panel->Loading(); }));
    QCoreApplication::sendPostedEvents(panel.get());
  }
  QStringList Order() {
    // Applies a pending re-sort first, so the walk below sees the order as it would be shown.
    panel->FlushRefresh();
    QStringList out;
    for (TListItem* i = panel->Container()->First(); i; i = i->Next())
      out << static_cast<TUserControl*>(i)->UserName;
    return out;
  }
  TUserControl* Item(const QString& name) { return panel->FindAgent(name); }

  QTemporaryDir dir;
  std::unique_ptr<tLanguageManager> lang;
  TDataModule1 db;
  TEventManager hub;
  double now = 0;
  std::unique_ptr<TUserControlList> panel;
};

}  // namespace

TEST_F(AgentPanel, WithoutAccountsTheBubbleLinkOpensTheAgentWindowUntilAnAccountIsLoaded) {
  std::vector<int> commands;
  hub.SetMainCommandTarget([&](int command, std::intptr_t) { commands.push_back(command); });
  TUrlHandler links;  // the program's link rules
  UrlHandler = &links;
  Load();
  EXPECT_TRUE(panel->BubbleVisible());
  EXPECT_EQ(panel->Container()->Count(), 0);
  // 15 from the left and 10 from the top, the width 700 - 35 = 665, the height 150.
  EXPECT_EQ(panel->BubbleRect(), QRect(15, 10, 700 - 35, 150));

  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(panel.get());
  ASSERT_EQ(list->childCount(), 1);
  QAccessibleInterface* link = list->child(0);
  EXPECT_EQ(link->role(), QAccessible::Link);
  EXPECT_EQ(link->text(QAccessible::Name), QString::fromUtf8("创建账号"));
  EXPECT_TRUE(link->text(QAccessible::Description).contains(QString::fromUtf8("没有客席账号")));
  // Pressing the link through the accessibility interface runs the link rules of the handler above
  // and raises one command.
  link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(commands, std::vector<int>{cmdOpenAgentManager});

  // A click on the painted link does the same.
  panel->show();
  const QRect linkRect = panel->BubbleLinkRect();
  ASSERT_FALSE(linkRect.isEmpty());
  QTest::mouseClick(panel.get(), Qt::LeftButton, Qt::NoModifier, linkRect.center());
  EXPECT_EQ(commands.size(), 2u);

  AddAccount("alice", 45000);
  Load();
  EXPECT_FALSE(panel->BubbleVisible());
  EXPECT_EQ(Order(), QStringList{"alice"});
  // Once an account loads, the bubble link is gone and the only accessible child is the item.
  EXPECT_EQ(list->childCount(), 1);
  EXPECT_EQ(list->child(0)->role(), QAccessible::ListItem);
  // Cleared because links is destroyed when the test ends.
  UrlHandler = nullptr;
}

TEST_F(AgentPanel, LoginMovesTheAgentInFrontAndTurnsItBlue) {
  AddAccount("carol", 45000.3);
  AddAccount("alice", 45000.1);
  AddAccount("bob", 45000.2);
  Load();
  // Creation dates 45000.1, .2 and .3 give alice, bob, carol when none is online.
  EXPECT_EQ(Order(), (QStringList{"alice", "bob", "carol"})) << "offline agents by creation date";
  EXPECT_EQ(panel->FocusedItem(), Item("alice")) << "the top item is highlighted after a load";
  TUserControl* carol = Item("carol");
  EXPECT_EQ(carol->StateImage(), 140);
  EXPECT_EQ(carol->NameColor(), QColor(128, 128, 128));

  // The login payload is the name alone; the agent jumps to the front and its login time is the
  // clock's current value.
  hub.SendEvent(evAgentLogin, "carol");
  EXPECT_EQ(Order(), (QStringList{"carol", "alice", "bob"}));
  EXPECT_TRUE(carol->Online);
  EXPECT_EQ(carol->StateImage(), 141);
  EXPECT_EQ(carol->NameColor(), QColor(0, 0, 255));
  EXPECT_EQ(carol->LoginTime, now);
  EXPECT_TRUE(carol->DetailLine().startsWith(QString::fromUtf8("在线时长:00:00:00")));
  // Only the clock moves; the detail line computes the online time afresh on each call.
  now += 7 * kSecond;
  EXPECT_TRUE(carol->DetailLine().startsWith(QString::fromUtf8("在线时长:00:00:07")));
  EXPECT_EQ(carol->CallStatus, 3) << "the state changes with the next report, not with the login";
  EXPECT_EQ(panel->FocusedItem(), carol) << "until the operator chooses, the top item has the focus";

  // After the logout carol returns to her creation-date place and her login time is zeroed.
  hub.SendEvent(evAgentLogout, "carol 1");
  EXPECT_EQ(Order(), (QStringList{"alice", "bob", "carol"}));
  EXPECT_FALSE(carol->Online);
  EXPECT_EQ(carol->LoginTime, 0);
  hub.SendEvent(evAgentLogin, "bob");
  // A closed session takes the agent offline just as a logout does.
  hub.SendEvent(evSessionClosed, "bob");
  EXPECT_FALSE(Item("bob")->Online);
  hub.SendEvent(evAgentLogin, "nobody");  // an unknown name changes nothing
  EXPECT_EQ(Order(), (QStringList{"alice", "bob", "carol"}));
}

TEST_F(AgentPanel, CallStatusSetsIconLineEndAndHint) {
  AddAccount("alice", 45000);
  Load();
  TUserControl* alice = Item("alice");
  // The payload is status, name and partner; status 2 shows the partner in the line and the hint.
  hub.SendEvent(evCallStatus, "2 alice bob");
  EXPECT_EQ(alice->StateImage(), 142) << "also while the agent is not online";
  EXPECT_TRUE(alice->DetailLine().endsWith(QString::fromUtf8("      通话中:bob...")))
      << alice->DetailLine().toStdString();
  EXPECT_EQ(alice->Hint(), QString::fromUtf8("通话中 bob"));
  // Status 1 clears the partner and with it the hint.
  hub.SendEvent(evCallStatus, "1 alice bob");
  EXPECT_TRUE(alice->PartnerId.isEmpty());
  EXPECT_TRUE(alice->Hint().isEmpty());

  struct Case {
    int status;
    const char* end;
  };
  const Case cases[] = {{0, "等待连接Skype"}, {1, "就绪"},    {3, "未登录"}, {4, "未运行Skype"},
                        {5, "未登录"},        {-1, "未登录"}, {99, "未登录"}};
  // Called directly; the line ends with six spaces and the status text, and every status other
  // than 0, 1 and 4 (here 3, 5, -1 and 99) gives the same text as 3.
  for (const Case& c : cases) {
    panel->OnCallStatus("alice", "x", c.status);
    EXPECT_TRUE(alice->DetailLine().endsWith(QString::fromUtf8("      ") + QString::fromUtf8(c.end)))
        << c.status;
  }
}

TEST_F(AgentPanel, DetailLineTexts) {
  struct Case {
    int duration;
    const char* talk;
  };
  // Under a day the time is two spaces then hours:minutes:seconds; from one day a two-digit day
  // count and a dash lead. 1000000 s is 11 days (950400) plus 49600 s, which is 13 h 46 min 40 s.
  const Case cases[] = {{0, "  00:00:00"},
                        {86399, "  23:59:59"},
                        {86400, "01-00:00:00"},
                        {90061, "01-01:01:01"},
                        {1000000, "11-13:46:40"}};
  for (const Case& c : cases) EXPECT_EQ(TUserControl::TalkTimeText(c.duration), c.talk) << c.duration;

  // Twenty-five hours online show as 01:00:00; offline always shows zeros.
  EXPECT_EQ(TUserControl::OnlineTimeText(true, 46000, 46000 + 25.0 / 24), "01:00:00")
      << "hours restart every day";
  EXPECT_EQ(TUserControl::OnlineTimeText(false, 46000, 46001), "00:00:00");
  EXPECT_EQ(TUserControl::OnlineTimeText(true, 46000, 46000 + 3661 * kSecond), "01:01:01");

  // Five calls with one failed and 200 s of talk, shown below as 00:03:20; the clock then advances
  // 12 min 7 s for the online time.
  AddAccount("alice", 45000, 5, 1, 200);
  Load();
  TUserControl* alice = Item("alice");
  hub.SendEvent(evAgentLogin, "alice");
  hub.SendEvent(evCallStatus, "2 alice alice2");
  now += (12 * 60 + 7) * kSecond;
  EXPECT_EQ(alice->DetailLine(),
            QString::fromUtf8(
                "在线时长:00:12:07  通话次数:5    未通次数:1   通话时长:  00:03:20      通话中:alice2..."));
  // The accessible name is the user name and the description the detail line; the only item is
  // focused and selected because the top item takes the focus after a load.
  QAccessibleInterface* item = QAccessible::queryAccessibleInterface(panel.get())->child(0);
  EXPECT_EQ(item->text(QAccessible::Name), "alice");
  EXPECT_EQ(item->text(QAccessible::Description), alice->DetailLine());
  EXPECT_TRUE(item->state().focused);
  EXPECT_TRUE(item->state().selected);
}

TEST_F(AgentPanel, CallStoredRereadsTheCounters) {
  AddAccount("alice", 45000);
  AddAccount("bob", 45000.1, 1, 0, 30);
  Load();
  // In this mode bob, the one with a call, leads; once alice's 90-second call is read, she leads.
  panel->SortMode = 1;
  hub.SendEvent(evAgentLogin, "bob");  // any re-sort
  EXPECT_EQ(Order(), (QStringList{"bob", "alice"}));
  tCallModel c;
  c.callid = "a1";
  c.username = "alice";
  c.partnerskypeid = "p";
  c.createdate = c.callstartdate = c.callenddate = 46000;
  c.callduration = 90;
  ASSERT_TRUE(db.AddCall(c));
  hub.SendEvent(evCallStored, "alice");
  // The handler only marks the agent; the counters are read off the window thread.
  EXPECT_EQ(Item("alice")->CallTimes, 0);
  // The counters are read in the background, so the test waits until none is pending.
  ASSERT_TRUE(WaitFor([&] { return !panel->CountersPending(); }));
  EXPECT_EQ(Item("alice")->CallDuration, 90);
  EXPECT_EQ(Item("alice")->CallTimes, 1);
  EXPECT_EQ(Order(), (QStringList{"alice", "bob"}));
  ASSERT_TRUE(db.DeleteUser("alice"));
  // alice's account row is deleted, so the reread finds nothing and the old counters remain.
  hub.SendEvent(evCallStored, "alice");  // no row: the counters stay
  ASSERT_TRUE(WaitFor([&] { return !panel->CountersPending(); }));
  EXPECT_EQ(Item("alice")->CallDuration, 90);
}

// Odd i stores for alice and even i for bob; talk is 0 when i % 4 is 0, which only even i reach.
// bob gets five 0-second calls (i 0, 4, 8, 12, 16) and five of 10 s, so 5 failed and 50 s; alice
// gets ten of 10 s, 100 s. The unknown name is ignored.
TEST_F(AgentPanel, ABurstOfStoredCallsIsReadInOneBatchAfterAReload) {
  AddAccount("alice", 45000);
  AddAccount("bob", 45000.1);
  Load();
  // Calls stored while the panel reloads wait for its items; each agent is read once for many calls.
  auto store = [&](const QString& name, int i, int talk) {
    tCallModel c;
    c.callid = QString("%1-b%2").arg(name).arg(i);
    c.username = name;
    c.partnerskypeid = "p";
    c.createdate = c.callstartdate = c.callenddate = 46000;
    c.callduration = talk;
    ASSERT_TRUE(db.AddCall(c));
    hub.SendEvent(evCallStored, name);
  };
  panel->ReloadAgents();
  for (int i = 0; i < 20; ++i) store(i % 2 ? "alice" : "bob", i, i % 4 == 0 ? 0 : 10);
  hub.SendEvent(evCallStored, "nobody");
  ASSERT_TRUE(WaitFor([&] { return !panel->Loading() && !panel->CountersPending(); }));
  EXPECT_EQ(Item("alice")->CallTimes, 10);
  EXPECT_EQ(Item("alice")->CallFailedTimes, 0);
  EXPECT_EQ(Item("alice")->CallDuration, 100);
  EXPECT_EQ(Item("bob")->CallTimes, 10);
  EXPECT_EQ(Item("bob")->CallFailedTimes, 5);
  EXPECT_EQ(Item("bob")->CallDuration, 50);
  // Stopped (the program is closing): later calls are not read any more.
  panel->StopBackgroundWork();
  store("alice", 99, 10);
  EXPECT_FALSE(panel->CountersPending());
  EXPECT_EQ(Item("alice")->CallTimes, 10);
}

TEST_F(AgentPanel, FourSortModesFromTheSortMenu) {
  // name, created, calls, duration
  AddAccount("a", 45000.4, 1, 0, 10);
  AddAccount("b", 45000.1, 3, 0, 5);
  AddAccount("c", 45000.3, 2, 0, 40);
  // c and a then log in. Each action is found by object name and triggered in turn, so each order
  // is checked starting from the one the previous mode left.
  AddAccount("d", 45000.2, 0, 0, 0);
  Load();
  hub.SendEvent(evAgentLogin, "c");
  hub.SendEvent(evAgentLogin, "a");
  struct Case {
    const char* action;
    QStringList order;
  };
  const Case cases[] = {
      {"sUCSortCallDuration", {"c", "a", "b", "d"}}, {"sUCSortCallTimes", {"b", "c", "a", "d"}},
      {"sUCSortCreateDate", {"b", "d", "c", "a"}},   {"sUCSortOnlineStatus", {"c", "a", "b", "d"}},
      {"sUCSortCaption", {"c", "a", "b", "d"}},
  };
  panel->show();
  // The right click is at y 400, below the four 65-pixel items, so it falls on the empty part of
  // the panel and opens the sort menu.
  QTest::mouseClick(panel.get(), Qt::RightButton, Qt::NoModifier, QPoint(300, 400));
  QMenu* menu = panel->SortMenu();
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  const QList<QAction*> actions = menu->actions();
  // Six actions: the heading text, a separator, then the rest; all are enabled and none checked.
  ASSERT_EQ(actions.size(), 6);
  EXPECT_EQ(actions[0]->text(), QString::fromUtf8("排序"));
  EXPECT_TRUE(actions[1]->isSeparator());
  for (QAction* a : actions) {
    EXPECT_TRUE(a->isEnabled());
    EXPECT_FALSE(a->isChecked());
  }
  menu->hide();
  for (const Case& c : cases) {
    QAction* a = menu->findChild<QAction*>(c.action);
    ASSERT_NE(a, nullptr) << c.action;
    a->trigger();
    EXPECT_EQ(Order(), c.order) << c.action;
  }
}

TEST_F(AgentPanel, EventsThatArriveDuringALoadApplyAfterIt) {
  AddAccount("alice", 45000);
  panel = std::make_unique<TUserControlList>(nullptr, &hub);
  // LoadAgents starts the load without waiting, so the login and call status below arrive before
  // the items exist and must be applied once they do.
  panel->LoadAgents();
  hub.SendEvent(evAgentLogin, "alice");
  hub.SendEvent(evCallStatus, "2 alice bob");
  ASSERT_TRUE(WaitFor([&] { return !panel->Loading(); }));
  ASSERT_NE(Item("alice"), nullptr);
  EXPECT_TRUE(Item("alice")->Online);
  EXPECT_EQ(Item("alice")->PartnerId, "bob");
}

TEST_F(AgentPanel, OfflineEntryKicksAnOnlineAgentOverItsSession) {
  TConfig config(dir.filePath("Server_config.ini"), dir.path());
  Config = &config;
  AddAccount("alice", 45000);
  AddAccount("bob", 45000.1);
  TIoPool io{1};
  auto registry = std::make_unique<TClientManager>(&hub, 1);
  TTcpServer server(io.Context());
  server.AddBinding("127.0.0.1", 0);
  server.OnConnect = [&](asio::ip::tcp::socket s) { registry->OnConnect(std::move(s)); };
  ASSERT_TRUE(server.Activate());

  std::atomic<int> kickReason{-1};
  std::atomic<bool> loggedIn{false};
  std::thread client([port = server.Bindings().at(0).Port, &kickReason, &loggedIn] {
    TAgentClient c;
    if (!c.Connect("127.0.0.1", port) || !c.Login("alice", "pw")) return;
    loggedIn = true;
    if (auto kick = c.ReceiveCommand(CMD_KICK, std::chrono::milliseconds(20000)))
      kickReason = kick->As<TKickRecord>().Reason;
  });
  // The load waits for the login, so the registry already reports alice online.
  ASSERT_TRUE(WaitFor([&] { return loggedIn.load(); }));
  Load(registry.get());  // the session's state comes from the registry
  ASSERT_TRUE(Item("alice")->Online);
  EXPECT_EQ(Order(), (QStringList{"alice", "bob"}));

  panel->show();
  TUserControl* bob = Item("bob");
  bob->ShowItemMenu();
  ASSERT_EQ(bob->ItemMenu()->actions().size(), 1);
  QAction* bobOffline = bob->ItemMenu()->actions().at(0);
  EXPECT_EQ(bobOffline->objectName(), "sCALLMENU_OFFLINE");
  EXPECT_EQ(bobOffline->text(), QString::fromUtf8("下线"));
  // bob is offline, so his offline action is disabled.
  EXPECT_FALSE(bobOffline->isEnabled());
  bob->ItemMenu()->hide();

  // Through the menu button, as a screen reader presses it.
  QAccessibleInterface* aliceItem = QAccessible::queryAccessibleInterface(panel.get())->child(0);
  ASSERT_EQ(aliceItem->text(QAccessible::Name), "alice");
  ASSERT_EQ(aliceItem->childCount(), 1);
  QAccessibleInterface* button = aliceItem->child(0);
  EXPECT_EQ(button->role(), QAccessible::Button);
  // The item's only accessible child is the menu button; pressing it opens alice's menu.
  button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QMenu* menu = Item("alice")->ItemMenu();
  ASSERT_TRUE(menu && menu->isVisible());
  QAction* offline = menu->actions().at(0);
  EXPECT_TRUE(offline->isEnabled());
  // The kick reaches alice's session; the client thread stores the reason and ends, so join
  // returns.
  offline->trigger();
  client.join();
  EXPECT_EQ(kickReason, 2);
  // The item changes only when the session's end arrives.
  EXPECT_TRUE(WaitFor([&] { return !Item("alice")->Online; }));

  // Config is cleared last because it points at the local config destroyed when the test ends.
  hub.Shutdown();
  registry.reset();
  server.Deactivate();
  io.Stop();
  Config = nullptr;
}

TEST_F(AgentPanel, ItemsAreSixtyFivePixelsWithTheMenuButtonInPlace) {
  AddAccount("alice", 45000);
  AddAccount("bob", 45000.1);
  Load();
  panel->show();
  TUserControl* alice = Item("alice");
  EXPECT_EQ(alice->Height(), 65);
  EXPECT_EQ(Item("bob")->Height(), 65);
  const int width = panel->Container()->ClientRect().width();
  // The button is 31 by 14, its right edge 100 pixels inside the client width and its bottom 5
  // pixels above the item's bottom: y = 65 - 14 - 5 = 46.
  EXPECT_EQ(alice->MenuButtonRect(), QRect(width - 31 - 100, 65 - 14 - 5, 31, 14));
  // A click on the button opens the item menu below it and leaves the focus alone.
  panel->SetFocusedItem(Item("bob"));
  // MenuButtonRect is relative to the item, so the item's top-left is added to get panel
  // coordinates.
  const QPoint at = alice->Bounds().topLeft() + alice->MenuButtonRect().center();
  QTest::mouseClick(panel.get(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_TRUE(alice->ItemMenu() && alice->ItemMenu()->isVisible());
  EXPECT_EQ(panel->FocusedItem(), Item("bob"));
  alice->ItemMenu()->hide();
  // Rendering the panel with its items must produce an image.
  const QImage shot = panel->grab().toImage();
  EXPECT_FALSE(shot.isNull());
}
