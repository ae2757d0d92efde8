// The agent management window with many accounts: time from creating the window to its first paint,
// against loading the same accounts alone; and how long the window thread goes without turning its
// loop while an account is added with the program's own argon2id cost.
//
//   build/bench/bench_accounts_window [accounts] [rounds]     (defaults 10000 and 5)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "EventsManager.h"
#include "UserMgr.h"
#include "uDataModule.h"
#include "uDialog.h"
#include "uLanguageManager.h"

namespace {
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int accounts = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
  const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

  QTemporaryDir dir;
  tLanguageManager lang;
  lang.SetLanguage("cz");
  LanguageManager = &lang;
  TEventManager hub;
  EventManager = &hub;
  TDialogMgr::SetPresenter([](TDialogMgr::TKind, QObject*, const QString&, const QString&) {});
  TDataModule1 db;
  DataModule1 = &db;
  if (!db.ConnectDatabase(dir.filePath("bench.db"))) return 1;

  // Seeding with a cheap hash; the window never looks at the hashes.
  TDataModule1::SetPasswordHashLimits(1, 8192);
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < accounts; ++i) {
    tUserInfoModel u;
    u.username = QString("agent%1").arg(i, 5, 10, QChar('0'));
    u.password = "pw";
    u.skypeid = u.username + ".skype";
    u.skypepassword = "sp";
    u.quitpassword = "qp";
    u.createdate = 45000;
    db.AddUser(u);
  }
  std::printf("seeded %d accounts in %.1f s\n", accounts, t.elapsed() / 1000.0);

  std::vector<double> load, open;
  for (int r = 0; r < rounds; ++r) {
    t.restart();
    tUserList users;
    db.LoadAllUsers(users);
    load.push_back(t.nsecsElapsed() / 1e6);

    t.restart();
    auto* form = new TUserMgrForm;
    form->show();
    form->grab();  // the first paint, list rows included
    open.push_back(t.nsecsElapsed() / 1e6);
    delete form;
    QCoreApplication::processEvents();
  }
  const double l = Median(load), o = Median(open);
  std::printf("LoadAllUsers alone: %.1f ms (median of %d)\n", l, rounds);
  std::printf("window created, shown and painted: %.1f ms (median of %d), ratio %.2f to the load alone\n", o, rounds,
              o / l);

  // The program's argon2id cost (the defaults of TDataModule1).
  TDataModule1::SetPasswordHashLimits(2, 19u * 1024u * 1024u);
  TUserMgrForm form;
  form.show();
  std::vector<double> hash, stall;
  for (int r = 0; r < rounds; ++r) {
    form.edtUsername->setText(QString("new%1").arg(r));
    form.edtPassword->setText("secret");
    QElapsedTimer gap;
    double worst = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      worst = std::max(worst, gap.nsecsElapsed() / 1e6);
      gap.restart();
    });
    t.restart();
    gap.start();
    tick.start();
    form.btnAddUser->click();
    while (form.Busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    hash.push_back(t.nsecsElapsed() / 1e6);
    tick.stop();
    stall.push_back(worst);
  }
  std::printf("adding an account (argon2id t=2 m=19 MiB, then reload of %d rows): %.1f ms (median of %d)\n",
              accounts + 1, Median(hash), rounds);
  std::printf("longest window-thread gap meanwhile: %.1f ms (median of %d; worst %.1f ms)\n", Median(stall), rounds,
              *std::max_element(stall.begin(), stall.end()));
  DataModule1 = nullptr;
  EventManager = nullptr;
  LanguageManager = nullptr;
  return 0;
}
