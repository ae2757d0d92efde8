// The agent management window: adding, changing and deleting accounts as the operator does, with the
// message boxes answered by the test and the database in a temporary folder.
#include "UserMgr.h"
#include "listviewMgr.h"
#include "uControls.h"
#include "OperatorTestEnv.h"

#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Each test gets a fresh TOperatorEnv, which holds the database, the recorded message boxes and
// main-window commands, and the event hub.
class UserMgrTest : public ::testing::Test {
 protected:
  TOperatorEnv env;

  // Fills the edits and presses a button, then waits for the hash to be done.
  void Press(TUserMgrForm& form, QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    // Add and change hash the password while the form stays Busy; WaitUntil waits for Busy to
    // clear. A failed ASSERT here returns from this helper only, not from the calling test.
    ASSERT_TRUE(WaitUntil([&] { return !form.Busy(); }));
  }
  void Type(QLineEdit* edit, const QString& text) {
    // Clearing first makes keyClicks replace the text instead of appending to it.
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  int RowOf(TUserMgrForm& form, const QString& name) {
    // Scans column 0 for an exact name match and returns -1 when the name is absent.
    for (int row = 0; row < form.Model()->rowCount(); ++row)
      if (form.Model()->index(row, 0).data().toString() == name) return row;
    return -1;
  }
  // Selects the row and double-clicks it, as the operator picks an agent.
  void Pick(TUserMgrForm& form, const QString& name) {
    const int row = RowOf(form, name);
    ASSERT_GE(row, 0) << name.toStdString();
    QTableView* view = form.lvUserList;
    // visualRect is in viewport coordinates, which is why the events go to the viewport rather
    // than to the view.
    const QRect cell = view->visualRect(form.Model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  }
};
}  // namespace

TEST_F(UserMgrTest, OpensWithEveryAccountAndTheFiveColumns) {
  // AddAccount takes a name and optionally a password and a Skype id; later tests log accounts
  // added without a password in with "pw".
  env.AddAccount("alice", "pw", "alice.skype");
  env.AddAccount("bob");
  TUserMgrForm form;
  form.show();
  ASSERT_EQ(form.Model()->rowCount(), 2);
  const QStringList captions{"客席账号", "登陆密码", "Skype账号", "Skype密码", "退出密码"};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(form.Model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
    // Each of the five columns starts 100 pixels wide.
    EXPECT_EQ(form.lvUserList->horizontalHeader()->sectionSize(c), 100);
  }
  EXPECT_EQ(form.Model()->index(0, 0).data().toString(), "alice");
  EXPECT_EQ(form.Model()->index(0, 2).data().toString(), "alice.skype");
  EXPECT_EQ(form.size(), QSize(TUserMgrForm::ClientWidth, TUserMgrForm::ClientHeight));
  // A framed window in the compact look, with its status bar.
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form.CaptionBar()->Compact());
  EXPECT_EQ(form.CaptionBar()->height(), TCaptionBar::CompactHeight);
  EXPECT_EQ(form.CaptionBar()->Title(), env.Text(8));
  EXPECT_TRUE(form.StatusBar()->isVisible());
  // BottomPanelHeight must match the laid-out height of the child found by the object name
  // pnlBottom.
  EXPECT_EQ(form.BottomPanelHeight, form.findChild<QWidget*>("pnlBottom")->height());
  // The username and password labels are drawn in dark red (128,0,0), the two fields an add
  // refuses when empty; the Skype label is not.
  EXPECT_EQ(form.lbUsername->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  EXPECT_EQ(form.lbPassword->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  EXPECT_NE(form.lbSkypeID->palette().color(QPalette::WindowText), QColor(128, 0, 0));
}

TEST_F(UserMgrTest, AddingChecksTrimsAndStores) {
  struct TCase {
    QString Name, Password;
    bool Stored;
    QString StoredName;
  };
  // Name and password are trimmed before the empty check, so whitespace-only values fail like
  // empty ones. The last case stores "dave" and checks the password trimmed to "secret".
  const TCase cases[] = {
      {"   ", "pw", false, {}},
      {"carol", "  ", false, {}},
      {"", "", false, {}},
      {"  dave  ", " secret ", true, "dave"},
  };
  TUserMgrForm form;
  form.show();
  // A fixed clock makes the stored creation date exactly 45000.25.
  form.SetClock([] { return 45000.25; });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    // The records are cleared each round so every case sees only the one box its own press
    // produced.
    env.Boxes.clear();
    env.MainCommands.clear();
    Type(form.edtUsername, c.Name);
    Type(form.edtPassword, c.Password);
    // The Skype id is trimmed too and stored as "dave.skype".
    Type(form.edtSkypeID, " dave.skype ");
    Press(form, form.btnAddUser);
    ASSERT_EQ(env.Boxes.size(), 1u);
    if (!c.Stored) {
      EXPECT_EQ(env.Boxes[0].Kind, TDialogMgr::dkError);
      EXPECT_EQ(env.Boxes[0].Text, "登陆账号和密码不能为空!");
      // A refused add sends no command to the main window.
      EXPECT_TRUE(env.MainCommands.empty());
      continue;
    }
    EXPECT_EQ(env.Boxes[0].Kind, TDialogMgr::dkInfo);
    EXPECT_EQ(env.Boxes[0].Text, "添加账号成功!");
    // A stored add asks the main window for exactly one cmdReloadAll.
    EXPECT_EQ(env.MainCommands, std::vector<int>{cmdReloadAll});
    EXPECT_EQ(env.StoredNames(), QStringList{c.StoredName});
    std::optional<tUserInfoModel> u;
    EXPECT_TRUE(env.Db.CheckUserLogin(c.StoredName, c.Password.trimmed(), u));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->skypeid, "dave.skype");
    EXPECT_DOUBLE_EQ(u->createdate, 45000.25);
    // The list reloads, so the new row appears without reopening the form.
    EXPECT_EQ(form.Model()->rowCount(), 1);
    // The edits keep their texts.
    EXPECT_EQ(form.edtUsername->text(), c.Name);
  }
}

TEST_F(UserMgrTest, AddingAnExistingNameIsReportedAsInformation) {
  env.AddAccount("alice", "first");
  TUserMgrForm form;
  form.show();
  Type(form.edtUsername, "alice");
  Type(form.edtPassword, "second");
  Press(form, form.btnAddUser);
  // A duplicate name is reported as information, not as an error, and the first password still
  // logs in, so the record was not overwritten.
  ASSERT_EQ(env.Boxes.size(), 1u);
  EXPECT_EQ(env.Boxes[0].Kind, TDialogMgr::dkInfo);
  EXPECT_EQ(env.Boxes[0].Text, "新增账号失败,请检查账号是否存在!");
  EXPECT_TRUE(env.MainCommands.empty());
  EXPECT_EQ(env.StoredNames(), QStringList{"alice"});
  std::optional<tUserInfoModel> u;
  EXPECT_TRUE(env.Db.CheckUserLogin("alice", "first", u));
}

TEST_F(UserMgrTest, PickingAndChangingRenamesAndKeepsWhatTheEditsDoNotShow) {
  env.AddAccount("alice", "pw", "alice.skype");
  env.AddAccount("bob");
  TUserMgrForm form;
  form.show();
  Pick(form, "alice");
  ASSERT_TRUE(form.PickedAgent());
  EXPECT_EQ(form.edtUsername->text(), "alice");
  EXPECT_EQ(form.edtPassword->text(), "");  // the stored hash is never shown
  EXPECT_EQ(form.edtSkypeID->text(), "alice.skype");
  // The Skype and quit passwords that AddAccount stored, "sp-" and "qp-" followed by the name, are
  // shown in the edits, unlike the login password.
  EXPECT_EQ(form.edtSkypePwd->text(), "sp-alice");
  EXPECT_EQ(form.edtQuitPwd->text(), "qp-alice");

  // The surrounding spaces are trimmed, so the account is stored as alice2.
  Type(form.edtUsername, " alice2 ");
  Type(form.edtQuitPwd, "quit2");
  Press(form, form.btnEditUser);
  // A successful change shows no message box, unlike a successful add.
  EXPECT_TRUE(env.Boxes.empty());
  EXPECT_EQ(env.MainCommands, std::vector<int>{cmdReloadAll});
  EXPECT_EQ(env.StoredNames(), (QStringList{"alice2", "bob"}));
  std::optional<tUserInfoModel> u;
  ASSERT_TRUE(env.Db.CheckUserLogin("alice2", "pw", u));  // empty password edit: stored one kept
  EXPECT_EQ(u->quitpassword, "quit2");
  // The creation date set by AddAccount, 41700.5, survives the change because no edit carries it.
  EXPECT_DOUBLE_EQ(u->createdate, 41700.5);
  EXPECT_GE(RowOf(form, "alice2"), 0);
  // The renamed record stays picked, so a second change names the right row.
  ASSERT_TRUE(form.PickedAgent());
  EXPECT_EQ(form.PickedAgent()->username, "alice2");
  Type(form.edtPassword, "newpw");
  Press(form, form.btnEditUser);
  // A non-empty password edit replaces the stored hash.
  EXPECT_TRUE(env.Db.CheckUserLogin("alice2", "newpw", u));

  // Renaming onto another account's name is refused by the table.
  env.MainCommands.clear();
  Type(form.edtUsername, "bob");
  Press(form, form.btnEditUser);
  ASSERT_EQ(env.Boxes.size(), 1u);
  EXPECT_EQ(env.Boxes[0].Kind, TDialogMgr::dkError);
  EXPECT_EQ(env.Boxes[0].Text, "修改账号信息失败,检查是否存在同名账号");
  EXPECT_TRUE(env.MainCommands.empty());
  EXPECT_EQ(env.StoredNames(), (QStringList{"alice2", "bob"}));
}

TEST_F(UserMgrTest, ChangingWithoutAPickedAgentOrNameDoesNothing) {
  env.AddAccount("alice");
  TUserMgrForm form;
  form.show();
  Type(form.edtUsername, "alice");
  Type(form.edtPassword, "other");
  // With no agent picked, the change button starts no work, so Busy is false straight after the
  // click.
  QTest::mouseClick(form.btnEditUser, Qt::LeftButton);
  EXPECT_FALSE(form.Busy());
  Pick(form, "alice");
  // With an agent picked but the name edit empty, the button again does nothing.
  form.edtUsername->clear();
  QTest::mouseClick(form.btnEditUser, Qt::LeftButton);
  EXPECT_FALSE(form.Busy());
  EXPECT_TRUE(env.Boxes.empty());
  EXPECT_TRUE(env.MainCommands.empty());
  std::optional<tUserInfoModel> u;
  // alice still logs in with the original password, so neither click touched the record.
  EXPECT_TRUE(env.Db.CheckUserLogin("alice", "pw", u));
}

TEST_F(UserMgrTest, NoStoredPasswordIsEverShown) {
  env.AddAccount("alice", "plainpw");
  env.AddAccount("bob", "bobpw");
  TUserMgrForm form;
  form.show();
  std::optional<tUserInfoModel> stored;
  ASSERT_TRUE(env.Db.FindUser("alice", stored) && stored);
  // The stored password is an argon2id hash, which gives the loop below a prefix to look for in
  // every cell.
  ASSERT_TRUE(stored->password.startsWith("$argon2id$"));
  for (int row = 0; row < form.Model()->rowCount(); ++row) {
    // Columns 1, 3 and 4 show PasswordMask in place of the login, Skype and quit passwords.
    EXPECT_EQ(form.Model()->index(row, 1).data().toString(), TUserListModel::PasswordMask);
    EXPECT_EQ(form.Model()->index(row, 3).data().toString(), TUserListModel::PasswordMask);
    EXPECT_EQ(form.Model()->index(row, 4).data().toString(), TUserListModel::PasswordMask);
    for (int col = 0; col < 5; ++col) {
      const QString cell = form.Model()->index(row, col).data().toString();
      EXPECT_FALSE(cell.contains("argon2")) << row << "," << col;
      EXPECT_FALSE(cell.contains("plainpw")) << row << "," << col;
    }
  }
  Pick(form, "alice");
  // Every line edit on the form is checked, not only the five named ones.
  for (QLineEdit* e : form.findChildren<QLineEdit*>()) {
    EXPECT_FALSE(e->text().contains("argon2")) << e->objectName().toStdString();
    EXPECT_FALSE(e->text().contains("plainpw")) << e->objectName().toStdString();
  }
}

TEST_F(UserMgrTest, DeletingNeedsASelectedRowAndAsksNothing) {
  env.AddAccount("alice");
  env.AddAccount("bob");
  TUserMgrForm form;
  form.show();
  QStringList deleted;
  // A source registered on the hub is told of each deletion through OnAgentDeleted; it is
  // unregistered at the end.
  auto* source = new TEventSource("Test", &env.Hub);
  source->OnAgentDeleted = [&](TEventSource*, const QString& name) { deleted << name; };

  QTest::mouseClick(form.btnDelete, Qt::LeftButton);  // nothing selected
  EXPECT_EQ(env.StoredNames(), (QStringList{"alice", "bob"}));
  EXPECT_TRUE(deleted.isEmpty());

  Pick(form, "alice");
  // Deletion goes by the picked row, not by the name typed into the edit.
  Type(form.edtUsername, "typed");
  QTest::mouseClick(form.btnDelete, Qt::LeftButton);
  // No confirmation box is shown before deleting.
  EXPECT_TRUE(env.Boxes.empty());
  EXPECT_EQ(deleted, QStringList{"alice"});
  EXPECT_EQ(env.StoredNames(), QStringList{"bob"});
  EXPECT_EQ(form.Model()->rowCount(), 1);
  EXPECT_FALSE(form.PickedAgent());          // its record is gone
  EXPECT_EQ(form.edtUsername->text(), "typed");  // the edits keep their texts
  EXPECT_EQ(env.MainCommands, std::vector<int>{cmdReloadAll});
  env.Hub.Unregister(source);
}

TEST_F(UserMgrTest, WithoutADatabaseEveryChangeFailsWithItsMessage) {
  env.AddAccount("alice");
  // With DataModule1 null the form lists no rows, and each operation reports its own text from
  // env.Text.
  DataModule1 = nullptr;
  TUserMgrForm form;
  form.show();
  EXPECT_EQ(form.Model()->rowCount(), 0);
  Type(form.edtUsername, "x");
  Type(form.edtPassword, "y");
  Press(form, form.btnAddUser);
  DataModule1 = &env.Db;
  // The database is back only long enough to reload and pick alice, so the change and the delete
  // meet a null DataModule1 with an agent picked.
  form.ReloadAccounts();
  Pick(form, "alice");
  DataModule1 = nullptr;
  Press(form, form.btnEditUser);
  QTest::mouseClick(form.btnDelete, Qt::LeftButton);
  // The three boxes come in press order: add, change, delete.
  ASSERT_EQ(env.Boxes.size(), 3u);
  EXPECT_EQ(env.Boxes[0].Text, env.Text(46));
  EXPECT_EQ(env.Boxes[1].Text, env.Text(49));
  EXPECT_EQ(env.Boxes[2].Text, env.Text(50));
  EXPECT_TRUE(env.MainCommands.empty());
}

// The program's main window kicks a deleted agent that is logged in (reason 4); here a stand-in does
// the same over a real session, so the test sees what the window sends reach the client.
TEST_F(UserMgrTest, DeletingAnOnlineAgentKicksItAndAnOfflineOneSendsNothing) {
  env.AddAccount("alice");
  env.AddAccount("bob");
  env.AddAccount("carol");
  env.StartServer();
  auto* kicker = new TEventSource("Test", &env.Hub);
  kicker->OnAgentDeleted = [&](TEventSource*, const QString& name) {
    // Only a found client that is logged in is kicked; carol never connects, so her deletion sends
    // nothing.
    if (TClientPtr s = Clients->FindClientByName(name.toStdString()); s && s->LoggedIn) Clients->KickClient(name.toStdString(), 4);
  };

  TAgentClient alice, bob;
  // The blocking connects and logins run inside RunBeside; only alice and bob end up online.
  RunBeside([&] {
    ASSERT_TRUE(alice.Connect("127.0.0.1", env.Port));
    ASSERT_TRUE(bob.Connect("127.0.0.1", env.Port));
    ASSERT_TRUE(alice.Login("alice", "pw"));
    ASSERT_TRUE(bob.Login("bob", "pw"));
  });
  TUserMgrForm form;
  form.show();

  Pick(form, "carol");  // offline
  QTest::mouseClick(form.btnDelete, Qt::LeftButton);
  EXPECT_EQ(env.StoredNames(), (QStringList{"alice", "bob"}));
  Pick(form, "alice");
  QTest::mouseClick(form.btnDelete, Qt::LeftButton);
  EXPECT_EQ(env.StoredNames(), QStringList{"bob"});

  std::optional<TAgentMessage> kick, toBob;
  RunBeside([&] {
    // alice gets up to 5 s for the kick, while bob's 300 ms wait only has to show that nothing
    // arrives.
    kick = alice.Receive(5s);
    toBob = bob.Receive(300ms);
  });
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->Block.Command, CMD_KICK);
  const auto record = kick->As<TKickRecord>();
  EXPECT_STREQ(record.UserName, "alice");
  EXPECT_EQ(record.Reason, 4);
  // The streamed message is built only when the check fails, that is when toBob holds a message,
  // so the dereference is reached only then.
  EXPECT_FALSE(toBob) << "bob got command " << int(toBob->Block.Command);
  env.Hub.Unregister(kicker);
}

TEST_F(UserMgrTest, EveryControlHasASpokenName) {
  TUserMgrForm form;
  form.show();
  for (QWidget* w : std::initializer_list<QWidget*>{form.edtUsername, form.edtPassword, form.edtQuitPwd, form.edtSkypeID,
                                                    form.edtSkypePwd, form.btnAddUser, form.btnEditUser, form.btnDelete,
                                                    form.lvUserList}) {
    // Every listed control must expose an accessible interface with a non-empty name.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.edtUsername)->text(QAccessible::Name), "客席账号");
  QAccessibleInterface* add = QAccessible::queryAccessibleInterface(form.btnAddUser);
  EXPECT_EQ(add->text(QAccessible::Name), "新增账号");
  ASSERT_TRUE(add->actionInterface());
  Type(form.edtUsername, "viaaccess");
  Type(form.edtPassword, "pw");
  // pressAction on the add button runs the same add as a mouse click.
  add->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  // Waits both for the hash to finish and for a result box to be recorded.
  ASSERT_TRUE(WaitUntil([&] { return !form.Busy() && !env.Boxes.empty(); }));
  EXPECT_EQ(env.StoredNames(), QStringList{"viaaccess"});
}

// Closing while the password is being hashed waits for the add, so the main window still reloads.
TEST_F(UserMgrTest, ClosingDuringAnAddFinishesItFirst) {
  TUserMgrForm form;
  form.show();
  Type(form.edtUsername, "late");
  Type(form.edtPassword, "pw");
  bool finished = false;
  // OperationFinished carries whether the operation succeeded.
  QObject::connect(&form, &TUserMgrForm::OperationFinished, [&](bool ok) { finished = ok; });
  QTest::mouseClick(form.btnAddUser, Qt::LeftButton);
  ASSERT_TRUE(form.Busy());
  // The add button stays disabled while the form is Busy.
  EXPECT_FALSE(form.btnAddUser->isEnabled());
  form.close();
  // Close does not cut the add short: the test waits until it finished with success and the form
  // is hidden.
  ASSERT_TRUE(WaitUntil([&] { return finished && !form.isVisible(); }));
  EXPECT_EQ(env.StoredNames(), QStringList{"late"});
  EXPECT_EQ(env.MainCommands, std::vector<int>{cmdReloadAll});
}

// Everything through the accessibility interface, as a screen reader drives the window: choosing a
// row picks it, the edits take text, the buttons press.
TEST_F(UserMgrTest, RenameAndDeleteThroughTheAccessibilityInterface) {
  env.AddAccount("alice");
  env.AddAccount("bob");
  TUserMgrForm form;
  form.show();
  auto cellNamed = [&](const QString& name) -> QAccessibleInterface* {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(form.lvUserList);
    // Walks the table's accessible children for a Cell whose name is the account, skipping every
    // other role.
    for (int i = 0; table && i < table->childCount(); ++i)
      if (QAccessibleInterface* c = table->child(i); c && c->role() == QAccessible::Cell && c->text(QAccessible::Name) == name)
        return c;
    return nullptr;
  };

  QAccessibleInterface* alice = cellNamed("alice");
  ASSERT_TRUE(alice && alice->actionInterface());
  // toggleAction on the cell picks the agent, filling the edits as a double click does.
  alice->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(form.edtUsername->text(), "alice");
  // Setting Value through the interface writes the edit's text directly, without key events.
  QAccessible::queryAccessibleInterface(form.edtUsername)->setText(QAccessible::Value, "alice3");
  int changes = 0;
  QObject::connect(&form, &TUserMgrForm::OperationFinished, [&](bool ok) { changes += ok; });
  QAccessible::queryAccessibleInterface(form.btnEditUser)->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  // Counting successful OperationFinished signals covers the whole change, not only the hash.
  ASSERT_TRUE(WaitUntil([&] { return changes == 1; }));
  EXPECT_EQ(env.StoredNames(), (QStringList{"alice3", "bob"}));

  QAccessibleInterface* bob = cellNamed("bob");
  ASSERT_TRUE(bob);
  bob->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QAccessible::queryAccessibleInterface(form.btnDelete)->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(WaitUntil([&] { return env.StoredNames() == QStringList{"alice3"}; }));
}

// The call history's agent drop-down follows the accounts: the main window answers cmdReloadAll by
// resetting the query panel (here the test does that for it).
TEST_F(UserMgrTest, TheCallListsAgentDropDownFollowsRenamesAndDeletions) {
  env.AddAccount("alice");
  env.AddAccount("bob");
  QWidget today, history;
  TCallListsMgr lists(&today, &history);
  lists.ResetQueryPanel();
  // Every cmdReloadAll the form sends resets the query panel here.
  env.Hub.SetMainCommandTarget([&](int command, std::intptr_t) {
    if (command == cmdReloadAll) lists.ResetQueryPanel();
  });
  auto agents = [&] {
    QStringList names;
    // Item 0 is skipped; only entries from index 1 on are agent names.
    for (int i = 1; i < lists.cbUsername->count(); ++i) names << lists.cbUsername->itemText(i);
    return names;
  };
  ASSERT_EQ(agents(), (QStringList{"alice", "bob"}));

  TUserMgrForm form;
  form.show();
  Pick(form, "alice");
  Type(form.edtUsername, "alice-renamed");
  Press(form, form.btnEditUser);
  // The rename reaches the drop-down through the cmdReloadAll the change sends.
  EXPECT_EQ(agents(), (QStringList{"alice-renamed", "bob"}));
  Pick(form, "bob");
  QTest::mouseClick(form.btnDelete, Qt::LeftButton);
  EXPECT_EQ(agents(), QStringList{"alice-renamed"});
}
