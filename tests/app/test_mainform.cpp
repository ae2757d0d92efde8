/*
 * Tests the server program's main window. MainFormTest builds a TServerHost from a temporary INI
 * file, folder and database, then builds a TAppMainForm on that host, and records in `steps` every
 * step name the form reports through OnStep. Message boxes and modal windows are replaced by
 * recorders, so no test blocks, and each test compares what would have been shown. The tests cover
 * the creation order, a failed database, commands and events that reach the window through the
 * host's hub, close, minimise and maximise, screen-reader access to tabs and menus, and shutdown
 * even when a closing step throws.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

#include "AgentClient.h"
#include "EventsManager.h"
#include "MainForm.h"
#include "UserControl.h"
#include "listviewMgr.h"
#include "MainMenu.h"
#include "TrayUnit.h"
#include "uAppState.h"
#include "shrControls.h"
#include "uControls.h"
#include "uDataModule.h"
#include "uLanguageManager.h"
#include "uDialog.h"
#include "uModal.h"
#include "uServerHost.h"
#include "uTcpServer.h"

// Readable step lists in failure messages.
void PrintTo(const QList<QString>& list, std::ostream* os) { *os << list.join(", ").toStdString(); }

namespace {
// The step names FormClose reports, in order. Both closing tests expect all five, including when
// one of them throws.
const QStringList ClosingSteps{"SetClosing", "StopAgentPanel", "ReleaseTrayIcon", "ReleaseCallLists", "ShutdownServer"};

// One captured message box, holding only its kind and text. The owner and title passed to the
// presenter are dropped.
struct TShownBox {
  TDialogMgr::TKind Kind;
  QString Text;
};

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Closing is process-wide and a shutdown test sets it, so it is cleared here. Otherwise a
    // later test would start as if the program were closing.
    AppState::Closing.store(false);  // each test is a program run of its own
    // SetPresenter hands back the presenter it replaces, and TearDown puts that one back. Until
    // then each box is appended to `boxes` and never shown.
    previous_ = TDialogMgr::SetPresenter([this](TDialogMgr::TKind kind, QObject*, const QString&, const QString& text) {
      boxes.push_back({kind, text});
    });
    // Modal windows are not run. Only their class names are kept, so opening a dialog returns at
    // once.
    previousModal_ = TModal::SetRunner([this](QWidget* window) { modals << window->metaObject()->className(); });
    QFile ini(dir.filePath("Server_config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // PORT=0 lets the server bind any free port, and Port() reads which one it got. A fixed port
    // could clash between runs.
    ini.write("[SERVER]\r\nPORT=0\r\n");
  }
  void TearDown() override {
    // The form was built from host.get(), so it is released first, while the host it points to
    // still exists.
    form.reset();
    host.reset();
    TDialogMgr::SetPresenter(previous_);
    TModal::SetRunner(previousModal_);
    TTrayIconW::SetSystemTrayAvailableForTest(std::nullopt);
  }

  void MakeForm(const QString& databasePath = QString()) {
    TServerHost::TOptions options;
    options.IniFile = dir.filePath("Server_config.ini");
    options.DocumentsFolder = dir.path();
    // An empty path means calls.db inside the temporary folder.
    options.DatabasePath = databasePath.isEmpty() ? dir.filePath("calls.db") : databasePath;
    options.NetworkThreads = 1;
    options.HandlerThreads = 2;
    host = std::make_unique<TServerHost>(options);
    form = std::make_unique<TAppMainForm>(host.get());
    // OnStep is set after construction, so the recording covers FormCreate and later calls but not
    // the constructor.
    form->OnStep = [this](const QString& step) {
      steps << step;
      // A test names a step in throwAt to make that step fail. The closing tests use this to check
      // that the steps after it still run.
      if (step == throwAt) throw std::runtime_error("step failed");
    };
  }
  // The port the loopback binding got (the INI asks for any free port).
  int Port() const {
    // There is no listener when the server never started, for example after a database failure, so
    // 0 is returned.
    if (!host->Listener()) return 0;
    for (const TTcpServer::TBinding& b : host->Listener()->Bindings())
      if (b.IP == "127.0.0.1" || b.IP.empty()) return b.Port;
    return 0;
  }
  // Language text number i from the host's language manager. Captions and messages are checked by
  // number, not by literal.
  QString Text(int i) const { return host->Languages().GetText(i); }

  QTemporaryDir dir;
  std::unique_ptr<TServerHost> host;
  std::unique_ptr<TAppMainForm> form;
  QStringList steps;
  QString throwAt;
  std::vector<TShownBox> boxes;
  TDialogMgr::TPresenter previous_;
  QStringList modals;  // class names of the windows shown modally
  TModal::TRunner previousModal_;
};
}  // namespace

TEST_F(MainFormTest, CreationFurnishesInOrderAndStartsTheServerLast) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  const QStringList expected{"ApplyWindowStyle", "ApplyTexts",      "ConnectDatabase",   "SetupCallColumns",
                             "CreateChrome",     "CreateAgentPanel", "CreateCallLists",  "ResetQueryPanel",
                             "RunHistoryQuery",  "ReloadTodayCalls", "CreateEventSource", "CreateTrayIcon",
                             "LoadAgentPanel",   "StartServer"};
  // StartServer comes last, so the port opens only after every window part and the event source
  // exist.
  EXPECT_EQ(steps, expected);
  EXPECT_TRUE(boxes.empty());

  // Listening, and the status bar says where.
  ASSERT_GT(Port(), 0);
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, Port());
  EXPECT_TRUE(probe.waitForConnected(5000));
  // Text 15 is a template: its "%s" is replaced by the host's listen addresses.
  EXPECT_EQ(form->StatusText(), Text(15).replace("%s", host->ListenAddresses()));
  EXPECT_EQ(form->StatusBar()->StatusText(), form->StatusText());
  EXPECT_TRUE(form->StatusText().contains("127.0.0.1"));

  // The window: its title, three tabs at the bottom with their captions, tab 0 selected, the chrome.
  EXPECT_EQ(form->windowTitle(), Text(8));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
  QTabWidget* tabs = form->PageControl();
  ASSERT_EQ(tabs->count(), 3);
  // The three tab captions are texts 70, 71 and 72, in tab order.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tabs->tabText(i), Text(70 + i));
  EXPECT_EQ(tabs->tabPosition(), QTabWidget::South);
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(form->CaptionBar()->height(), 70);
  EXPECT_TRUE(form->CaptionBar()->MenuVisible());
  EXPECT_TRUE(form->CaptionBar()->MaximizeVisible());
  EXPECT_EQ(form->StatusBar()->height(), 30);
  // The panel fills tab 0, the lists tabs 1 and 2.
  ASSERT_NE(form->AgentPanel(), nullptr);
  EXPECT_TRUE(form->Page(TAppMainForm::tsAgents)->isAncestorOf(form->AgentPanel()));
  ASSERT_NE(form->CallLists(), nullptr);
  EXPECT_TRUE(form->Page(TAppMainForm::tsRecentCalls)->isAncestorOf(form->CallLists()->lvRecentCallList));
  EXPECT_TRUE(form->Page(TAppMainForm::tsCallHistory)->isAncestorOf(form->CallLists()->lvCallList));
  // The form's button pointer is the one the call lists own, so enabling it through the form
  // changes the visible button.
  EXPECT_EQ(form->btnSaveRecordFile, form->CallLists()->btnSaveRecordFile);
  ASSERT_NE(TrayIcon, nullptr);
  EXPECT_TRUE(TrayIcon->Visible());
  EXPECT_EQ(TrayIcon->PopupMenu, form->MainMenu()->TrayMenu());
  EXPECT_TRUE(host->Events().IsRegistered(form->EventSource()));
}

TEST_F(MainFormTest, ADatabaseThatCannotBeOpenedShowsOneBoxAndOpensNoPort) {
  // A folder at the database path makes the open fail without needing a locked or damaged file.
  QDir(dir.path()).mkpath("calls-folder.db");  // a folder where the file should be
  MakeForm(dir.filePath("calls-folder.db"));
  EXPECT_FALSE(form->FormCreate());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Kind, TDialogMgr::dkError);
  EXPECT_EQ(boxes[0].Text, Text(14));
  // Creation stops at the failed step. No later step runs, so no server is started and the
  // listener stays null.
  EXPECT_EQ(steps, QStringList({"ApplyWindowStyle", "ApplyTexts", "ConnectDatabase"}));
  EXPECT_EQ(host->Listener(), nullptr);
}

TEST_F(MainFormTest, CopyFinishedEnablesTheSaveButtonAndReportsFailures) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  QPushButton save;
  // A local button stands in for the form's button, so the test can reset and read its enabled
  // state.
  form->btnSaveRecordFile = &save;
  struct Case {
    std::intptr_t failed;
    size_t boxes;
  };
  // The second command argument is the failed count. With 0 failures the button is enabled and no
  // box appears. With 3 failures the button is enabled and one box shows text 64.
  for (const Case c : {Case{0, 0}, Case{3, 1}}) {
    SCOPED_TRACE(c.failed);
    boxes.clear();
    save.setEnabled(false);
    ASSERT_TRUE(host->Events().SendMainCommand(cmdCopyFinished, c.failed));
    EXPECT_TRUE(save.isEnabled());
    ASSERT_EQ(boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes[0].Text, Text(64));
    }
  }
}

TEST_F(MainFormTest, CommandsReachTheWindowThroughTheHubAndOthersDoNothing) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  form->show();
  const QRect geometry = form->geometry();
  struct Case {
    int command;
    QStringList steps;
  };
  const Case cases[] = {
      {cmdReloadAll, {"ResetQueryPanel", "RunHistoryQuery", "ReloadTodayCalls", "ReloadAgentPanel"}},
      {cmdOpenAgentManager, {"OpenAgentManager"}},  // the create-account link of the empty panel
      {cmdCopyFinished + 2, {}},
      {0, {}},
      {61504, {}},  // a window command this window does not take
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    steps.clear();
    ASSERT_TRUE(host->Events().SendMainCommand(c.command, 0));
    EXPECT_EQ(steps, c.steps);
  }
  // Only the agent-manager command opened a window, and it opened exactly one.
  EXPECT_EQ(modals, QStringList{"TUserMgrForm"});
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
  // None of the commands hides, minimises or moves the window.
  EXPECT_EQ(form->geometry(), geometry);
}

TEST_F(MainFormTest, CallStoredReloadsTodaysCalls) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  steps.clear();
  // A stored call, named by user, reloads only today's list and not the history query or the agent
  // panel.
  host->Events().SendEvent(evCallStored, "alice");
  EXPECT_EQ(steps, QStringList{"ReloadTodayCalls"});
}

TEST_F(MainFormTest, CloseAndMinimiseKeepTheProgramRunning) {
  struct Case {
    bool trayAvailable;
    int command;
    bool visible;
    bool minimized;
  };
  // Close hides the window only when a notification area exists, and otherwise minimises it.
  // Minimise always minimises.
  const Case cases[] = {
      {true, SC_CLOSE, false, false},  // into the notification area
      {false, SC_CLOSE, true, true},   // no notification area: stays on the taskbar
      {true, SC_MINIMIZE, true, true},
      {false, SC_MINIMIZE, true, true},
  };
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.trayAvailable << " " << c.command);
    // Overrides the real availability check. TearDown sets it back to the real check with
    // std::nullopt.
    TTrayIconW::SetSystemTrayAvailableForTest(c.trayAvailable);
    form->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // sendEvent delivers the command synchronously, so the state can be checked on the next line.
    QCoreApplication::sendEvent(form.get(), new TMainCommandEvent(c.command));
    EXPECT_EQ(form->isVisible(), c.visible);
    EXPECT_EQ(form->isMinimized(), c.minimized);

    // The icon brings it back to the front.
    TrayIcon->MouseMessage(WM_LBUTTONDOWN);
    TrayIcon->MouseMessage(WM_LBUTTONUP);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
  }
  // The keyboard's close (a close event from the window system) does the same as the button.
  TTrayIconW::SetSystemTrayAvailableForTest(true);
  // The close is refused, the window is hidden, the host keeps running, and the port still accepts
  // connections.
  EXPECT_FALSE(form->close());
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(host->ShutDown());
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, Port());
  EXPECT_TRUE(probe.waitForConnected(5000));
}

TEST_F(MainFormTest, MaximiseFillsTheWorkAreaAndRestoreReturns) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect normal = form->geometry();
  // The caption bar's one button: maximise, then (the window being maximised) restore.
  form->CaptionBar()->ClickElement(form->CaptionBar()->MaximizeButton());
  EXPECT_TRUE(form->isMaximized());
  EXPECT_EQ(form->geometry(), form->screen()->availableGeometry());
  form->CaptionBar()->ClickElement(form->CaptionBar()->MaximizeButton());
  EXPECT_FALSE(form->isMaximized());
  EXPECT_EQ(form->geometry(), normal);
}

TEST_F(MainFormTest, DeletedAccountKicksOnlyALoggedInSession) {
  {
    // This scope ends before MakeForm, so the seeding data module is destroyed before the host
    // opens the same file.
    TDataModule1 db;
    ASSERT_TRUE(db.ConnectDatabase(dir.filePath("calls.db")));
    for (const char* name : {"alice", "bob"}) {
      tUserInfoModel u;
      u.username = name;
      u.password = "pw";
      ASSERT_TRUE(db.AddUser(u));
    }
  }
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  TAgentClient alice, bob;
  ASSERT_TRUE(alice.Connect("127.0.0.1", Port())) << alice.Error();
  ASSERT_TRUE(bob.Connect("127.0.0.1", Port())) << bob.Error();
  auto answer = alice.Login("alice", "pw");
  ASSERT_TRUE(answer && answer->Result == 0);
  // Bob has a connection and has given a name, but his login failed.
  answer = bob.Login("bob", "wrong");  // connected, named, but not logged in
  ASSERT_TRUE(answer && answer->Result != 0);

  // Bob is deleted first. Because he is not logged in he receives no kick, while Alice's kick
  // carries reason 4 and her name.
  host->Events().SendEvent(evAgentDeleted, "bob");
  host->Events().SendEvent(evAgentDeleted, "alice");
  auto kick = alice.ReceiveCommand(CMD_KICK);
  ASSERT_TRUE(kick);
  const auto record = kick->As<TKickRecord>();
  EXPECT_EQ(record.Reason, 4);
  EXPECT_EQ(std::string(record.UserName), "alice");
  // Waits 300 ms for a kick to Bob, and none must arrive.
  EXPECT_FALSE(bob.ReceiveCommand(CMD_KICK, TAgentClient::TTimeout(300)));
}

TEST_F(MainFormTest, ExitFromTheMenuShutsTheServerDown) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  form->show();
  const int port = Port();
  // Builds the menu's rows so that findChild can locate the close action by its object name.
  TMainMenu::BuildMainMenu(form->MainMenu()->PMMainMenu());
  steps.clear();
  form->MainMenu()->RunMainMenuItem(form->MainMenu()->PMMainMenu()->findChild<QAction*>(sMAINMENU_CLOSE));
  EXPECT_EQ(steps, ClosingSteps);
  EXPECT_TRUE(AppState::IsClosing());
  // ReleaseTrayIcon clears the global TrayIcon.
  EXPECT_EQ(TrayIcon, nullptr);
  EXPECT_TRUE(host->ShutDown());
  EXPECT_FALSE(form->isVisible());
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, port);
  // The port saved before closing no longer accepts connections within 2 seconds.
  EXPECT_FALSE(probe.waitForConnected(2000));
}

TEST_F(MainFormTest, EveryClosingStepRunsWhenOneFails) {
  // ShutdownServer is left out of the list. Each of the other steps throws in turn, and the server
  // must still shut down after it.
  for (const char* failing : {"SetClosing", "StopAgentPanel", "ReleaseTrayIcon", "ReleaseCallLists"}) {
    SCOPED_TRACE(failing);
    AppState::Closing.store(false);
    MakeForm();
    ASSERT_TRUE(form->FormCreate());
    steps.clear();
    throwAt = failing;
    form->FormClose();
    EXPECT_EQ(steps, ClosingSteps);
    // A step that failed before doing its work leaves that work undone; the ones after it run.
    EXPECT_TRUE(host->ShutDown());
    throwAt.clear();
    // The form and host are released in that order before the next pass builds new ones.
    form.reset();
    host.reset();
  }
}

TEST_F(MainFormTest, ScreenReadersFindTheWindowAndItsTabs) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  form->show();
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), Text(8));

  QTabBar* bar = form->PageControl()->tabBar();
  QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(tabs, nullptr);
  QStringList names;
  for (int i = 0; i < tabs->childCount(); ++i) {
    QAccessibleInterface* tab = tabs->child(i);
    if (tab->role() != QAccessible::PageTab) continue;
    names << tab->text(QAccessible::Name);
  }
  // The captions without the blanks that pad them on the tab.
  EXPECT_EQ(names, QStringList({Text(70).trimmed(), Text(71).trimmed(), Text(72).trimmed()}));
  // Also pins the names to their literal Chinese texts, independent of which text numbers are
  // used.
  EXPECT_EQ(names, QStringList({QString::fromUtf8("坐席列表"), QString::fromUtf8("今日通话"), QString::fromUtf8("通话记录管理")}));
  // Pressing the third tab selects it.
  QAccessibleInterface* history = tabs->child(2);
  history->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(form->PageControl()->currentIndex(), 2);
}

TEST_F(MainFormTest, MenuButtonPopsTheMainMenuUpBelowThePointer) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // The pointer is placed at a known point, because the menu should open 5 pixels below it.
  QCursor::setPos(QPoint(300, 200));
  // Pressed as a screen reader presses it.
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->CaptionBar());
  ASSERT_NE(bar, nullptr);
  QAccessibleInterface* button = nullptr;
  for (int i = 0; i < bar->childCount(); ++i)
    if (bar->child(i)->text(QAccessible::Name) == Text(12)) button = bar->child(i);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::Button);
  button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QMenu* menu = form->MainMenu()->PMMainMenu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
  // The main menu has nine rows, and row 8, the last, is named text 3.
  EXPECT_EQ(menu->actions().size(), 9);
  EXPECT_EQ(menu->pos(), QCursor::pos() + QPoint(0, 5));
  // While open, the menu is found under the window, its rows as menu items.
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  // An open popup menu is listed as the window's last accessible child. Hiding it removes that
  // child, as the final check shows.
  QAccessibleInterface* popup = window->child(window->childCount() - 1);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->role(), QAccessible::PopupMenu);
  EXPECT_EQ(window->indexOfChild(popup), window->childCount() - 1);
  EXPECT_EQ(popup->child(8)->role(), QAccessible::MenuItem);
  EXPECT_EQ(popup->child(8)->text(QAccessible::Name), Text(3));
  const int withMenu = window->childCount();
  menu->hide();
  EXPECT_EQ(window->childCount(), withMenu - 1);
}

TEST_F(MainFormTest, TheNotificationIconsMenuIsReadAndPressedThroughAccessibility) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  form->show();
  ASSERT_NE(TrayIcon, nullptr);
  // Right button up at (200,150) opens the tray menu.
  TrayIcon->MouseMessage(WM_RBUTTONUP, QPoint(200, 150));
  QMenu* menu = form->MainMenu()->TrayMenu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
  // The open menu is found under the main window; each row is a menu item named by its caption.
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
  QAccessibleInterface* popup = window->child(window->childCount() - 1);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->object(), menu);
  // Every action has one accessible row, separators included, so row i matches action i.
  ASSERT_EQ(popup->childCount(), menu->actions().size());
  QAccessibleInterface* about = nullptr;
  for (int i = 0; i < popup->childCount(); ++i) {
    QAccessibleInterface* row = popup->child(i);
    const QAction* action = menu->actions()[i];
    if (action->isSeparator()) {
      EXPECT_EQ(row->role(), QAccessible::Separator);
      continue;
    }
    EXPECT_EQ(row->role(), QAccessible::MenuItem);
    EXPECT_EQ(row->text(QAccessible::Name), action->text());
    EXPECT_FALSE(row->text(QAccessible::Name).isEmpty());
    ASSERT_NE(row->actionInterface(), nullptr);
    EXPECT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The About row is identified by its object name, not by its caption.
    if (action->objectName() == sMAINMENU_About) about = row;
  }
  ASSERT_NE(about, nullptr);
  about->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Waits up to 5 seconds, so a modal opened after the press returns is still counted.
  EXPECT_TRUE(QTest::qWaitFor([&] { return modals == QStringList{"TAboutForm"}; }, 5000)) << modals.join(", ").toStdString();
}

TEST_F(MainFormTest, MenuRowsOpenTheirWindowsModally) {
  MakeForm();
  ASSERT_TRUE(form->FormCreate());
  QMenu* menu = form->MainMenu()->TrayMenu();
  // The main-menu rows are built into the tray menu, so each row can be found and run from there.
  TMainMenu::BuildMainMenu(menu);
  const std::pair<const char*, const char*> rows[] = {{sMAINMENU_CLIENTSETUP, "TOptionsForm"},
                                                       {sMAINMENU_USERMGR, "TUserMgrForm"},
                                                       {sMAINMENU_CleanCallDB, "TCleanupDBForm"},
                                                       {sMAINMENU_About, "TAboutForm"}};
  for (const auto& [row, window] : rows) {
    SCOPED_TRACE(row);
    modals.clear();
    EXPECT_TRUE(form->MainMenu()->RunMainMenuItem(menu->findChild<QAction*>(row)));
    EXPECT_EQ(modals, QStringList{window});
  }
  // None of these rows shuts the host down.
  EXPECT_FALSE(host->ShutDown());
}
