// The agent panel: a dozen agents in every state with one focused, the empty panel with its bubble,
// and the two menus (sort menu, item menu) drawn where they open.
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

#include "EventsManager.h"
#include "Gallery.h"
#include "UserControl.h"
#include "uDataModule.h"
#include "uLanguageManager.h"

namespace {

// One demonstration agent. Calls, Failed and Seconds go straight into the item's counters.
// LoginMinutes is how long before the stage clock the agent logged in, and Status and Partner are
// passed on to OnCallStatus after that login.
struct TDemoAgent {
  const char* Name;
  int Calls, Failed, Seconds;
  int LoginMinutes;  // -1: offline
  int Status;        // reported after the login; -1: none
  const char* Partner;
};

// The first six rows log in and the last six stay offline with only their counters set. Rows are
// added to the database in this order, so their createdate runs from 45601 to 45612.
const TDemoAgent kAgents[] = {
    {"张伟", 42, 3, 9125, 183, 2, "live:customer.service.shanghai.branch.no.7"},
    {"李娜", 37, 5, 7740, 95, 1, ""},
    {"wangfang", 18, 2, 3605, 47, 2, "zhao.min"},
    {"刘洋", 25, 1, 5020, 12, 4, ""},
    {"chenjing", 9, 0, 1350, 3, 0, ""},
    {"杨磊", 51, 7, 90061, 1500, 1, ""},
    {"huangxin", 14, 4, 2210, -1, -1, ""},
    {"赵敏", 0, 0, 0, -1, -1, ""},
    {"zhoujie", 30, 6, 4480, -1, -1, ""},
    {"吴霞", 12, 2, 1900, -1, -1, ""},
    {"xuqiang", 7, 1, 860, -1, -1, ""},
    {"孙丽", 22, 0, 86399, -1, -1, ""},
};

// What the panel needs around it: texts, a database of its own, a hub and a fixed clock.
class TPanelStage {
 public:
  TPanelStage() {
    if (!LanguageManager) {
      qputenv("U3_ENV_LANGUAGE", "2052");
      lang_ = std::make_unique<tLanguageManager>();
      LanguageManager = lang_.get();
    }
    TDataModule1::SetPasswordHashLimits(1, 8192);
    db_.ConnectDatabase(dir_.filePath("gallery.db"));
    // The previous database and hub are kept so the destructor can put them back once the pictures
    // are taken.
    oldDb_ = DataModule1;
    DataModule1 = &db_;
    oldHub_ = EventManager;
    EventManager = &hub_;
    // The lambda captures this and reads Now on every call, so moving stage.Now later changes the
    // time the panel sees. The destructor clears the clock before the stage goes away.
    TUserControlList::SetClock([this] { return Now; });
  }
  // Undoes the constructor in reverse order. LanguageManager is cleared only when this stage
  // installed its own.
  ~TPanelStage() {
    TUserControlList::SetClock({});
    EventManager = oldHub_;
    DataModule1 = oldDb_;
    if (lang_) LanguageManager = nullptr;
  }
  // Each call builds a fresh panel on the stage's hub and returns only after Loading() has turned
  // false. The extra Settle runs whatever the final load queued.
  std::unique_ptr<TUserControlList> Panel() {
    auto panel = std::make_unique<TUserControlList>(nullptr, &hub_);
    panel->resize(760, 560);
    panel->LoadAgents();
    while (panel->Loading()) TGallery::Settle();
    TGallery::Settle();
    return panel;
  }
  TDataModule1& Db() { return db_; }
  TEventManager& Hub() { return hub_; }
  // Kept in days, so one minute is 1/1440 of a unit.
  double Now = 46004.5;

 private:
  // Declared first and so destroyed last: the temporary folder outlives the database file inside
  // it.
  QTemporaryDir dir_;
  std::unique_ptr<tLanguageManager> lang_;
  TDataModule1 db_;
  TEventManager hub_;
  TDataModule1* oldDb_ = nullptr;
  TEventManager* oldHub_ = nullptr;
};

// The menu's own picture laid over the panel's where it opened.
QImage WithMenu(QWidget* panel, QMenu* menu) {
  TGallery::Settle();
  QImage shot = panel->grab().toImage();
  const QImage menuShot = menu->grab().toImage();
  QPainter p(&shot);
  p.drawImage(panel->mapFromGlobal(menu->pos()), menuShot);
  p.end();
  menu->hide();
  return shot;
}

}  // namespace

// The empty picture comes first: its panel is destroyed at the end of the inner block, before any
// user exists.
ZELK_GALLERY_PAGE(agentpanel) {
  TPanelStage stage;
  {
    auto panel = stage.Panel();
    gallery.Save(QStringLiteral("agentpanel-empty"), panel.get());
  }
  int created = 0;
  for (const TDemoAgent& a : kAgents) {
    tUserInfoModel u;
    u.username = QString::fromUtf8(a.Name);
    u.password = QStringLiteral("demo");
    u.createdate = 45600 + ++created;
    stage.Db().AddUser(u);
  }
  auto panel = stage.Panel();
  const double start = stage.Now;
  for (const TDemoAgent& a : kAgents) {
    TUserControl* item = panel->FindAgent(QString::fromUtf8(a.Name));
    if (!item) continue;
    item->CallTimes = a.Calls;
    item->CallFailedTimes = a.Failed;
    item->CallDuration = a.Seconds;
    if (a.LoginMinutes < 0) continue;
    // For 张伟, with 183 minutes, Now becomes 46004.5 − 183/1440 ≈ 46004.3729, so the login is
    // stamped 183 minutes before start.
    stage.Now = start - a.LoginMinutes / 1440.0;
    panel->OnAgentLogin(item->UserName);
    if (a.Status >= 0) panel->OnCallStatus(item->UserName, QString::fromUtf8(a.Partner), a.Status);
  }
  // The clock goes back to start before FlushRefresh, so every online time is measured from the
  // same moment.
  stage.Now = start;
  panel->FlushRefresh();
  panel->SetFocusedItem(panel->FindAgent(QString::fromUtf8("李娜")));
  gallery.Save(QStringLiteral("agentpanel-agents"), panel.get());

  panel->SortMenu()->popup(panel->mapToGlobal(QPoint(420, 300)));
  gallery.Save(QStringLiteral("agentpanel-sort-menu"), WithMenu(panel.get(), panel->SortMenu()));

  TUserControl* talking = panel->FindAgent(QString::fromUtf8("张伟"));
  talking->ShowItemMenu();
  gallery.Save(QStringLiteral("agentpanel-item-menu"), WithMenu(panel.get(), talking->ItemMenu()));
  // huangxin has LoginMinutes −1, so this second item menu belongs to an agent that never logged
  // in.
  TUserControl* offline = panel->FindAgent(QStringLiteral("huangxin"));
  offline->ShowItemMenu();
  gallery.Save(QStringLiteral("agentpanel-item-menu-offline"), WithMenu(panel.get(), offline->ItemMenu()));
}
