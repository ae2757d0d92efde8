// The call lists with demonstration data (agent-sim seed): today's calls, the whole history, a
// history query for one agent with its popup menu, and the history sorted by talk time.
#include <QComboBox>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>

#include "AgentSeed.h"
#include "Gallery.h"
#include "listviewMgr.h"
#include "uDataModule.h"
#include "uLanguageManager.h"
#include "uSortUnit.h"

// Installs a language manager only when none exists. It then seeds a temporary database with 40
// accounts and 6000 calls over 60 days, ending at the fixed now.
ZELK_GALLERY_PAGE(calllists) {
  QTemporaryDir dir;
  std::unique_ptr<tLanguageManager> lang;
  if (!LanguageManager) {
    lang = std::make_unique<tLanguageManager>();
    lang->SetLanguage(QStringLiteral("cz"));
    LanguageManager = lang.get();
  }
  // The same fixed moment feeds the seed and the database clock, so "today" matches the seeded
  // calls whatever day the gallery runs.
  const double now = TextToOleDate(QStringLiteral("2026-12-11 16:30:00"));
  TSeedOptions o;
  o.Db = dir.filePath(QStringLiteral("gallery.db"));
  o.Accounts = 40;
  o.Calls = 6000;
  o.Days = 60;
  o.Now = now;
  o.RecordDir = QStringLiteral("/srv/zelkserver/recordfile");
  TSeedResult r;
  std::string error;
  TDataModule1::SetPasswordHashLimits(1, 8192);
  if (!SeedDatabase(o, r, error)) {
    std::fprintf(stderr, "gallery: seed: %s\n", error.c_str());
    // Only a manager installed by this page is removed; one that was already there stays.
    if (lang) LanguageManager = nullptr;
    return;
  }
  TDataModule1 db;
  db.SetClock([now] { return now; });
  TDataModule1* oldDb = DataModule1;
  // If the connection fails, no picture is saved and DataModule1 is never changed.
  if (db.ConnectDatabase(o.Db)) {
    DataModule1 = &db;
    QWidget today, history;
    today.resize(1100, 560);
    history.resize(1100, 560);
    {
      // The manager lives in its own block so it is destroyed while DataModule1 still points at
      // db.
      TCallListsMgr mgr(&today, &history);
      mgr.ResetQueryPanel();
      mgr.RunHistoryQuery();
      mgr.ReloadTodayCalls();
      mgr.WaitLoaded(60000);
      gallery.Save(QStringLiteral("calllists-today"), &today);
      gallery.Save(QStringLiteral("calllists-history"), &history);

      // The first call sorts on column 4. SortAscending then tells which way it went, and a second
      // call on the same column is used to reverse it.
      mgr.SortList(mgr.lvCallList, 4);
      if (SortAscending) mgr.SortList(mgr.lvCallList, 4);  // longest calls first
      gallery.Save(QStringLiteral("calllists-history-sorted"), &history);

      // Picks the combo's fourth entry, runs the query again and waits for it before selecting a
      // row.
      mgr.cbUsername->setCurrentIndex(3);
      mgr.RunHistoryQuery();
      mgr.WaitLoaded(60000);
      mgr.lvCallList->selectRow(2);
      gallery.Save(QStringLiteral("calllists-history-query"), &history);
      mgr.BuildCallMenu();
      gallery.Save(QStringLiteral("calllists-popup-menu"), mgr.PMCallList);
      mgr.PMCallList->hide();
    }
    // The old module is restored before db goes out of scope.
    DataModule1 = oldDb;
  }
  if (lang) LanguageManager = nullptr;
}
