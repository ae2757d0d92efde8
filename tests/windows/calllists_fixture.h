/*
 * Each test gets a call database in its own temporary folder, the "cz" language table, an event
 * hub and a manager for the two call list pages. SetUp fills the process-wide DataModule1,
 * LanguageManager and EventManager pointers, and routes message boxes into `shown` instead of
 * showing them. Tests add rows with User and Call, then run Start or query through the manager's
 * controls. TearDown undoes the setup in reverse order.
 */
#pragma once
// A call database in a temporary folder, the Chinese language table, an event hub and the two call
// list pages, for the tests of the call lists.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include <sodium.h>

#include <memory>

#include "EventsManager.h"
#include "listviewMgr.h"
#include "uDataModule.h"
#include "uDialog.h"
#include "uLanguageManager.h"

// 2014-03-05 17:08:09
inline double ListNow() {
  return TextToOleDate(QStringLiteral("2014-03-05 17:08:09"));
}

class CallListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The libsodium minimum limits keep password hashing in User fast.
    TDataModule1::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    db = std::make_unique<TDataModule1>();
    // The database always reads the fixed ListNow moment as its current time, so results do not
    // depend on when the test runs.
    db->SetClock([] { return ListNow(); });
    ASSERT_TRUE(db->ConnectDatabase(dir.filePath("calls.db")));
    DataModule1 = db.get();
    lang = std::make_unique<tLanguageManager>();
    ASSERT_TRUE(lang->SetLanguage(QStringLiteral("cz")));
    LanguageManager = lang.get();
    hub = std::make_unique<TEventManager>([] { return false; });
    EventManager = hub.get();
    previousPresenter = TDialogMgr::SetPresenter(
        [this](TDialogMgr::TKind kind, QObject*, const QString&, const QString& text) {
          shown.push_back({kind, text});
        });
    todayPage = std::make_unique<QWidget>();
    historyPage = std::make_unique<QWidget>();
    mgr = std::make_unique<TCallListsMgr>(todayPage.get(), historyPage.get());
    hub->SetMainCommandTarget([this](int command, std::intptr_t param) {
      // Only copy-finished commands reach the manager, with the hub's pointer-sized parameter
      // narrowed to int.
      if (command == cmdCopyFinished) mgr->CopyFinished(static_cast<int>(param));
    });
  }
  void TearDown() override {
    // The manager is destroyed first, while the hub and tables it was built with still exist.
    mgr.reset();
    TDialogMgr::SetPresenter(previousPresenter);
    EventManager = nullptr;
    hub.reset();
    LanguageManager = nullptr;
    DataModule1 = nullptr;
  }

  // One call; `start` as "yyyy-MM-dd hh:mm:ss", created `created` seconds after its end.
  void Call(const QString& user, const QString& partner, const QString& start, int talk, int isupload = 1,
            const QString& file = QString(), int created = 5) {
    tCallModel c;
    c.callid = QStringLiteral("c%1").arg(++ids);
    c.username = user;
    c.skypeid = user + QStringLiteral(".skype");
    c.partnerskypeid = partner;
    c.callstartdate = TextToOleDate(start);
    // OLE dates count days, so seconds are divided by 86400. Talk 90 ends 90/86400 of a day after
    // the start. A negative talk ends at its start, though callduration keeps the negative value.
    c.callenddate = c.callstartdate + std::max(talk, 0) / 86400.0;
    c.createdate = c.callenddate + created / 86400.0;
    c.isupload = isupload;
    c.callduration = talk;
    // With isupload 1 and no file, the third call of alice gets "/rec/alice/c3.mp3". Other states
    // keep `file`, empty by default.
    c.recordfilename = isupload == 1 && file.isEmpty() ? QStringLiteral("/rec/%1/%2.mp3").arg(user, c.callid) : file;
    ASSERT_TRUE(db->AddCall(c));
  }
  void User(const QString& name) {
    tUserInfoModel u;
    u.username = name;
    u.password = QStringLiteral("pw");
    u.createdate = ListNow();
    ASSERT_TRUE(db->AddUser(u));
  }
  // The three start-up steps of the main window, waited for.
  void Start() {
    mgr->ResetQueryPanel();
    mgr->RunHistoryQuery();
    mgr->ReloadTodayCalls();
    ASSERT_TRUE(mgr->WaitLoaded(20000));
  }
  static QStringList Column(const TCallListModel* m, int column) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r) out << m->Cell(r, column);
    return out;
  }

  QTemporaryDir dir;
  std::unique_ptr<TDataModule1> db;
  std::unique_ptr<tLanguageManager> lang;
  std::unique_ptr<TEventManager> hub;
  std::unique_ptr<QWidget> todayPage, historyPage;
  std::unique_ptr<TCallListsMgr> mgr;
  TDialogMgr::TPresenter previousPresenter;
  std::vector<std::pair<TDialogMgr::TKind, QString>> shown;
  int ids = 0;
};
