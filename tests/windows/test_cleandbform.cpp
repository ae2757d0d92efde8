// The clean-up window: the call table emptied, the counters reset only when asked, recordings left
// on disk, and the window staying open when the database refuses.
#include "OperatorTestEnv.h"
#include "uCleanDBForm.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {
class CleanupDBFormTest : public ::testing::Test {
 protected:
  // Returns what QueryCalls gives for an empty filter, which the tests read as the number of
  // stored calls.
  int CallCount() {
    tCallList calls;
    return env.Db.QueryCalls(calls, TDataFilter{});
  }
  // A missing account fails the test through EXPECT_TRUE but still returns a default model, so the
  // checks after it run and fail on their own values.
  tUserInfoModel Account(const QString& name) {
    std::optional<tUserInfoModel> u;
    EXPECT_TRUE(env.Db.FindUser(name, u) && u);
    return u.value_or(tUserInfoModel{});
  }
  TOperatorEnv env;
};
}  // namespace

TEST_F(CleanupDBFormTest, ClearsTheCallsAndResetsTheCountersOnlyWhenAsked) {
  // Each pass uses its own account, so the counters that the first pass resets cannot leak into
  // the second.
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset);
    env.AddAccount(reset ? "alice" : "bob");
    const QString name = reset ? "alice" : "bob";
    const QString recording = env.Dir.filePath(name + ".mp3");
    {
      QFile f(recording);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("audio");
    }
    // Durations are 0, 30 and 30. Counters that are kept therefore show three calls, one failed
    // call (the zero-length one) and 60 seconds.
    for (int i = 0; i < 3; ++i) {
      tCallModel c;
      c.callid = QString("%1-%2").arg(name).arg(i);
      c.username = name;
      c.partnerskypeid = "partner";
      c.createdate = c.callstartdate = c.callenddate = 45000.5;
      c.callduration = i == 0 ? 0 : 30;
      c.isupload = 1;
      c.recordfilename = recording;
      ASSERT_TRUE(env.Db.AddCall(c));
    }
    // Adding calls already raises the account's counters, so the reset has something to undo.
    ASSERT_EQ(Account(name).calltimes, 3);
    // Cleared so that only the command sent by the clear button is compared below.
    env.MainCommands.clear();

    TCleanupDBForm form;
    form.show();
    // The reset box starts checked, and each pass then sets the state it tests.
    ASSERT_TRUE(form.cbResetUser->isChecked());
    form.cbResetUser->setChecked(reset);
    QTest::mouseClick(form.btnClear, Qt::LeftButton);

    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(env.Boxes.empty());
    EXPECT_EQ(env.MainCommands, std::vector<int>{cmdReloadAll});
    EXPECT_EQ(CallCount(), 0);
    const tUserInfoModel u = Account(name);
    EXPECT_EQ(u.calltimes, reset ? 0 : 3);
    EXPECT_EQ(u.callfaildtimes, reset ? 0 : 1);
    EXPECT_EQ(u.callduration, reset ? 0 : 60);
    // All three calls point at the same recording, and the file is still on disk after the clear.
    EXPECT_TRUE(QFile::exists(recording));
  }
}

TEST_F(CleanupDBFormTest, AnEmptyCallTableClearsToo) {
  TCleanupDBForm form;
  form.show();
  // With no calls stored, the clear still counts as done and still asks for a full reload.
  QTest::mouseClick(form.btnClear, Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(env.MainCommands, std::vector<int>{cmdReloadAll});
}

TEST_F(CleanupDBFormTest, AFailureIsShownAndTheWindowStays) {
  DataModule1 = nullptr;  // as when the database could not be opened
  TCleanupDBForm form;
  form.show();
  // Without the database module the click produces only the error box: no reload command goes out
  // and the dialog is not accepted.
  QTest::mouseClick(form.btnClear, Qt::LeftButton);
  ASSERT_EQ(env.Boxes.size(), 1u);
  EXPECT_EQ(env.Boxes[0].Kind, TDialogMgr::dkError);
  EXPECT_EQ(env.Boxes[0].Text, "清空数据出现错误,请检查重试!");
  EXPECT_TRUE(form.isVisible());
  EXPECT_NE(form.result(), QDialog::Accepted);
  EXPECT_TRUE(env.MainCommands.empty());
}

TEST_F(CleanupDBFormTest, LooksAndSpeaksAsLaidOut) {
  TCleanupDBForm form;
  form.show();
  EXPECT_EQ(form.windowTitle(), "清空通话记录数据");
  EXPECT_EQ(form.lbTitle->text(), "清空通话记录数据");
  EXPECT_TRUE(form.lbTitle->font().bold());
  EXPECT_EQ(form.lbTitle->font().pixelSize(), 21);
  EXPECT_EQ(form.lbTitle->palette().color(QPalette::WindowText), QColor(0, 128, 0));
  EXPECT_EQ(form.size(), QSize(TCleanupDBForm::ClientWidth, TCleanupDBForm::ClientHeight));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form.cbResetUser)->text(QAccessible::Name), "重置用户的通话信息");
  QAccessibleInterface* clear = QAccessible::queryAccessibleInterface(form.btnClear);
  EXPECT_EQ(clear->text(QAccessible::Name), "清空通话数据");
  // The result is polled, because a press through accessibility may complete only after doAction
  // returns.
  clear->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(WaitUntil([&] { return form.result() == QDialog::Accepted; }));
}
