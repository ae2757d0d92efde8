/*
 * Drives the tray icon wrapper TTrayIconW the way the platform and Qt would. It checks which raw
 * mouse messages count as a click, how Qt's activation signal maps onto the same click, when the
 * right-button menu appears, and how showing depends on whether a notification area exists. Each
 * test uses the fixture's icon, parented to a plain window, with OnClick replaced by a counter.
 * The restore test builds a second icon that keeps its own click handler. TearDown clears any
 * forced notification-area availability so one test's setting does not reach the next.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <vector>

#include "TrayUnit.h"

namespace {
// Members are built in declaration order, so the window already exists when the icon is given it
// as parent.
struct TrayTest : ::testing::Test {
  QWidget window;
  TTrayIconW* tray = new TTrayIconW(&window);
  int clicks = 0;
  // Replacing OnClick turns every recognised click into a count, so the click rule can be read
  // without the window being restored.
  void SetUp() override { tray->OnClick = [this] { ++clicks; }; }
  // SetSystemTrayAvailableForTest takes an optional, and nullopt drops any override left by the
  // availability test.
  void TearDown() override { TTrayIconW::SetSystemTrayAvailableForTest(std::nullopt); }
};
}  // namespace

TEST_F(TrayTest, OnlyAPressThenAReleaseIsAClick) {
  struct Case {
    const char* what;
    std::vector<int> messages;
    int clicks;
  };
  // Each case lists mouse messages in order with the clicks expected. Only a left press followed
  // by a left release counts, and that release disarms. So "one press, two releases" gives 1, and
  // a release after a double-click message or a right button gives 0.
  const Case cases[] = {
      {"press, release", {WM_LBUTTONDOWN, WM_LBUTTONUP}, 1},
      {"release alone", {WM_LBUTTONUP}, 0},
      {"move, release", {WM_MOUSEMOVE, WM_LBUTTONUP}, 0},
      {"one press, two releases", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONUP}, 1},
      {"two clicks", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}, 2},
      {"press, then right button", {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_RBUTTONUP}, 0},
      {"double click message", {WM_LBUTTONDBLCLK, WM_LBUTTONUP}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clicks = 0;
    // Clicks is zeroed again after this release, because the release could itself complete a press
    // that the previous case left armed.
    tray->MouseMessage(WM_LBUTTONUP);  // disarms whatever the last case left
    clicks = 0;
    for (int m : c.messages) tray->MouseMessage(m);
    EXPECT_EQ(clicks, c.clicks);
  }
}

TEST_F(TrayTest, AnActivationOfTheIconIsOneClick) {
  // Trigger counts as one click, while DoubleClick and MiddleClick add none. None of the three
  // leaves a press armed.
  emit tray->SystemTrayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(clicks, 1);
  emit tray->SystemTrayIcon()->activated(QSystemTrayIcon::DoubleClick);
  emit tray->SystemTrayIcon()->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(tray->ClickArmed());
}

TEST_F(TrayTest, RightReleasePopsTheMenuUpAtThePointerOnTheNextTurn) {
  QSignalSpy popping(tray, &TTrayIconW::MenuPopping);
  // With PopupMenu still null, even a processed event loop yields no MenuPopping.
  tray->MouseMessage(WM_RBUTTONUP, QPoint(30, 40));  // no menu set: nothing
  QCoreApplication::processEvents();
  EXPECT_EQ(popping.count(), 0);

  QMenu menu;
  menu.addAction("x");
  tray->PopupMenu = &menu;
  tray->MouseMessage(WM_RBUTTONUP, QPoint(30, 40));
  EXPECT_EQ(popping.count(), 0);  // not inside the icon's own event
  // The popup is queued rather than run inside the message, so the signal arrives only once the
  // loop turns; qWaitFor spins it for up to 5000 ms.
  ASSERT_TRUE(QTest::qWaitFor([&] { return popping.count() == 1; }, 5000));
  // The signal's first argument is the pointer position passed with the message.
  EXPECT_EQ(popping[0][0].toPoint(), QPoint(30, 40));
  EXPECT_TRUE(menu.isVisible());
  // A right release is never counted as a click.
  EXPECT_EQ(clicks, 0);
  menu.hide();
}

TEST_F(TrayTest, RestoreBringsTheWindowBackFromHiddenOrMinimised) {
  TTrayIconW real(&window);  // its click handler is RestoreMainWindow
  window.resize(300, 200);
  window.show();
  // Waiting for exposure makes the window really shown before it is hidden, so the restore starts
  // from a shown state.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  real.HideApplicationWindow();
  EXPECT_FALSE(window.isVisible());
  real.MouseMessage(WM_LBUTTONDOWN);
  real.MouseMessage(WM_LBUTTONUP);
  EXPECT_TRUE(window.isVisible());
  // Restoring keeps the 300 by 200 size set before hiding.
  EXPECT_EQ(window.size(), QSize(300, 200));

  window.showMinimized();
  real.MouseMessage(WM_LBUTTONUP);  // a release alone does not restore
  EXPECT_TRUE(window.isMinimized());
  real.MouseMessage(WM_LBUTTONDOWN);
  real.MouseMessage(WM_LBUTTONUP);
  // The full press and release both clears the minimised state and leaves the window visible.
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayTest, ShowsTheProgramIconWithTheTitleAsTip) {
  const QString title = QApplication::applicationDisplayName();
  QApplication::setApplicationDisplayName(QString(200, QChar(0x5F55)));
  // The tip comes from the application display name, cut to 127 characters: a 200-character name
  // gives a 127-character tip.
  EXPECT_EQ(tray->ToolTip(), QString(127, QChar(0x5F55)));
  QApplication::setApplicationDisplayName("ZelkServer");
  // Refresh pushes the current title into the Qt icon's tooltip.
  tray->Refresh();
  EXPECT_EQ(tray->SystemTrayIcon()->toolTip(), "ZelkServer");
  QApplication::setApplicationDisplayName(title);

  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::blue);
  const QIcon appIcon = QApplication::windowIcon();
  QApplication::setWindowIcon(QIcon(pixmap));
  // Equal cache keys show the tray takes the application window icon as it is.
  EXPECT_EQ(tray->Icon().cacheKey(), QApplication::windowIcon().cacheKey());
  QApplication::setWindowIcon(appIcon);
}

TEST_F(TrayTest, ShownOnlyWhereThereIsANotificationArea) {
  // Visible() reports what was asked, while Shown() also needs a notification area. With none,
  // SetVisible(true) gives Visible true and Shown false.
  for (bool available : {false, true}) {
    SCOPED_TRACE(available);
    TTrayIconW::SetSystemTrayAvailableForTest(available);
    tray->SetVisible(true);
    EXPECT_TRUE(tray->Visible());
    EXPECT_EQ(tray->Shown(), available);
    tray->TaskbarCreated();  // a new notification area: the icon stays
    EXPECT_EQ(tray->Shown(), available);
    tray->SetVisible(false);
    // Hiding drops Shown whether or not an area exists.
    EXPECT_FALSE(tray->Shown());
  }
}

// Qt's own icon window on X11 is of a class the program cannot create; a stand-in widget gets the
// same accessible face through the factory, which is what a screen reader finds in the tree.
TEST_F(TrayTest, TheIconWindowIsAButtonNamedByTheTitleThatClicksAndOpensTheMenu) {
  // TrayIcon is the global the accessibility factory reads; it is set back to null at the end.
  TrayIcon = tray;
  QWidget iconWindow;
  // The factory answers only for the class name QSystemTrayIconSys; any other name gets null.
  EXPECT_EQ(TrayIconAccessible(QStringLiteral("QWidget"), &iconWindow), nullptr);
  QAccessibleInterface* face = TrayIconAccessible(QStringLiteral("QSystemTrayIconSys"), &iconWindow);
  ASSERT_NE(face, nullptr);
  // Registering yields the id used to delete the interface at the end.
  const QAccessible::Id id = QAccessible::registerAccessibleInterface(face);
  EXPECT_EQ(face->role(), QAccessible::Button);
  EXPECT_FALSE(face->text(QAccessible::Name).isEmpty());
  // The accessible name equals the tooltip, so it is the title cut to 127 characters.
  EXPECT_EQ(face->text(QAccessible::Name), tray->ToolTip());
  QAccessibleActionInterface* actions = face->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
  EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));

  // pressAction counts as one click and leaves nothing armed, like a Trigger activation.
  actions->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(tray->ClickArmed());

  QMenu menu;
  menu.addAction("x");
  tray->PopupMenu = &menu;
  QSignalSpy popping(tray, &TTrayIconW::MenuPopping);
  // showMenuAction goes through the same queued popup as a right release and adds no click.
  actions->doAction(QAccessibleActionInterface::showMenuAction());
  ASSERT_TRUE(QTest::qWaitFor([&] { return popping.count() == 1; }, 5000));
  EXPECT_TRUE(menu.isVisible());
  EXPECT_EQ(clicks, 1);
  menu.hide();
  QAccessible::deleteAccessibleInterface(id);
  TrayIcon = nullptr;
}
