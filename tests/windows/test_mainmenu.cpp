/*
 * Tests the main menu that is built into both the popup menu and the tray menu. BuildMainMenu
 * fills either one with the same nine rows, three of them separators, and a second build replaces
 * the earlier rows instead of adding to them. RunMainMenuItem picks what to run from the sending
 * action's object name and calls the callbacks stored on the menu. It reports false for a
 * separator, a null sender, a widget that is not an action, or an unknown name. The fixture swaps
 * the four window-opening callbacks for counters that also check the owner widget they receive.
 * The record-folder row is checked through a caught desktop URL, and the exit row through the
 * window's visibility.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <map>
#include <string>

#include "MainMenu.h"
#include "WindowsTestEnv.h"
#include "uConfig.h"

namespace {
// Catches what would have gone to the desktop's file manager.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Every URL handed to the open slot, in the order it arrived.
  QList<QUrl> urls;
 public slots:
  // This must be a slot: QDesktopServices calls the handler method by its name, which is why the
  // class needs Q_OBJECT and the moc include at the end of the file.
  void Open(const QUrl& url) { urls << url; }
};

struct MainMenuTest : ::testing::Test {
  TWindowsTestEnv env;
  QWidget window;
  TMainMenu* menu = new TMainMenu(&window);
  std::map<std::string, int> runs;

  void SetUp() override {
    // Each callback counts its own row's name in runs, and fails the test if the owner it receives
    // is not the fixture's window.
    auto count = [this](const char* name) { return [this, name](QWidget* owner) { EXPECT_EQ(owner, &window); ++runs[name]; }; };
    menu->OpenOptions = count(sMAINMENU_CLIENTSETUP);
    menu->OpenUserMgr = count(sMAINMENU_USERMGR);
    menu->OpenCleanCallDB = count(sMAINMENU_CleanCallDB);
    menu->OpenAbout = count(sMAINMENU_About);
  }
};
}  // namespace

TEST_F(MainMenuTest, BuildsTheNineRowsEveryTime) {
  struct Row { QString caption; QString name; };
  const Row expected[] = {{"打开录音文件夹", sMAINMENU_OPENRECORDFOLDER}, {"", ""}, {"设置", sMAINMENU_CLIENTSETUP},
                          {"", ""}, {"客席管理", sMAINMENU_USERMGR}, {"清空通话记录...", sMAINMENU_CleanCallDB},
                          {"", ""}, {"关于", sMAINMENU_About}, {"退出系统", sMAINMENU_CLOSE}};
  for (QMenu* m : {menu->PMMainMenu(), menu->TrayMenu()}) {
    for (int pass = 0; pass < 2; ++pass) {  // a second build replaces the rows, it does not add
      TMainMenu::BuildMainMenu(m);
      const QList<QAction*> items = m->actions();
      ASSERT_EQ(items.size(), 9);
      for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->text(), expected[i].caption);
        EXPECT_EQ(items[i]->objectName(), expected[i].name);
        // Separators are the rows with no object name and no caption.
        EXPECT_EQ(items[i]->isSeparator(), expected[i].name.isEmpty());
        EXPECT_TRUE(items[i]->isEnabled());
        EXPECT_FALSE(items[i]->isCheckable());
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
      }
    }
  }
}

TEST_F(MainMenuTest, OpeningAMenuRebuildsItFromTheCurrentLanguage) {
  QMenu* m = menu->PMMainMenu();
  // Emptied first, so the rows seen after popup can only come from the rebuild on opening.
  m->clear();
  m->popup(QPoint(10, 10));
  ASSERT_EQ(m->actions().size(), 9);
  EXPECT_EQ(m->actions().last()->text(), "退出系统");
  m->hide();

  // After switching language, the tray menu's exit caption must come from the new language when
  // the menu opens.
  env.Language().SetLanguage("en");
  const QString english = LanguageManager->GetText(3);
  menu->TrayMenu()->popup(QPoint(10, 10));
  EXPECT_EQ(menu->TrayMenu()->actions().last()->text(), english);
  menu->TrayMenu()->hide();
}

TEST_F(MainMenuTest, EachRowRunsItsOwnAction) {
  TMainMenu::BuildMainMenu(menu->PMMainMenu());
  int folders = 0, closes = 0;
  menu->OpenRecordFolder = [&] { ++folders; };
  menu->CloseMainWindow = [&] { ++closes; };
  for (QAction* item : menu->PMMainMenu()->actions()) {
    const std::string name = item->objectName().toStdString();
    SCOPED_TRACE(name);
    runs.clear();
    folders = closes = 0;
    // RunMainMenuItem returns true for each row that has an action and false for separators.
    EXPECT_EQ(menu->RunMainMenuItem(item), !item->isSeparator());
    int total = folders + closes;
    for (auto& [key, n] : runs) total += n;
    // Exactly one callback runs for a real row, and none for a separator.
    EXPECT_EQ(total, item->isSeparator() ? 0 : 1);
    if (name == sMAINMENU_OPENRECORDFOLDER) {
      EXPECT_EQ(folders, 1);
    } else if (name == sMAINMENU_CLOSE) {
      EXPECT_EQ(closes, 1);
    } else if (!item->isSeparator()) {
      EXPECT_EQ(runs[name], 1);
    }
  }
}

TEST_F(MainMenuTest, OtherSendersDoNothing) {
  QWidget notAnItem;
  QAction unknown;
  unknown.setObjectName("sMAINMENU_Other");
  bool closed = false;
  menu->CloseMainWindow = [&] { closed = true; };
  // A null sender, a widget that is not an action, and an action with an unknown name are all
  // rejected without running anything.
  EXPECT_FALSE(menu->RunMainMenuItem(nullptr));
  EXPECT_FALSE(menu->RunMainMenuItem(&notAnItem));
  EXPECT_FALSE(menu->RunMainMenuItem(&unknown));
  EXPECT_TRUE(runs.empty());
  EXPECT_FALSE(closed);
}

TEST_F(MainMenuTest, RecordFolderRowHandsTheFolderToTheFileManager) {
  const QString folder = QDir(env.Folder()).filePath("records");
  ASSERT_TRUE(QDir().mkpath(folder));
  Config->SetRecordPath(QDir::toNativeSeparators(folder));
  TUrlCatcher catcher;
  // Routes file URLs to the catcher instead of the desktop's file manager; the route is removed
  // again before the checks.
  QDesktopServices::setUrlHandler("file", &catcher, "Open");
  TMainMenu::BuildMainMenu(menu->PMMainMenu());
  EXPECT_TRUE(menu->RunMainMenuItem(menu->PMMainMenu()->findChild<QAction*>(sMAINMENU_OPENRECORDFOLDER)));
  // A folder that is not there fails silently.
  Config->SetRecordPath(QDir::toNativeSeparators(folder + "-missing"));
  // The row still reports success for a missing folder, but no URL is handed on, as the single
  // caught URL shows.
  EXPECT_TRUE(menu->RunMainMenuItem(menu->PMMainMenu()->findChild<QAction*>(sMAINMENU_OPENRECORDFOLDER)));
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(catcher.urls.size(), 1);
  // Compared as QDir, so native and forward separators count as the same folder.
  EXPECT_EQ(QDir(catcher.urls[0].toLocalFile()), QDir(folder));
}

TEST_F(MainMenuTest, ExitRowClosesTheMainWindow) {
  window.show();
  TMainMenu::BuildMainMenu(menu->TrayMenu());
  // The last row is the exit row, and running it hides the fixture's window.
  menu->RunMainMenuItem(menu->TrayMenu()->actions().last());
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainMenuTest, RowsAreMenuItemsThatCanBePressedThroughAccessibility) {
  QMenu* m = menu->PMMainMenu();
  m->popup(QPoint(20, 20));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m));
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(m);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::PopupMenu);
  ASSERT_EQ(iface->childCount(), 9);
  QAccessibleInterface* about = nullptr;
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* row = iface->child(i);
    const QAction* item = m->actions()[i];
    if (item->isSeparator()) {
      // Separators have their own accessible role and no name to check.
      EXPECT_EQ(row->role(), QAccessible::Separator);
      continue;
    }
    EXPECT_EQ(row->role(), QAccessible::MenuItem);
    EXPECT_EQ(row->text(QAccessible::Name), item->text());
    if (item->objectName() == sMAINMENU_About) about = row;
  }
  ASSERT_NE(about, nullptr);
  ASSERT_NE(about->actionInterface(), nullptr);
  about->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // The row's action runs on the next turn of the loop, once the menu has closed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs[sMAINMENU_About] == 1; }, 5000));
}

#include "test_mainmenu.moc"
