// The main window's own pictures: the open main menu, the about box, the window empty and with
// demonstration rows.
#include <QFile>
#include <QMenu>

#include "EventsManager.h"

#include "Gallery.h"
#include "MainMenu.h"
#include "uAboutForm.h"

ZELK_GALLERY_PAGE(mainmenu) {
  QWidget owner;
  TMainMenu menu(&owner);
  menu.PMMainMenu()->popup(QPoint(40, 40));  // rebuilt on opening, as the operator sees it
  TGallery::Settle();
  gallery.Save("main-menu", menu.PMMainMenu());
  menu.PMMainMenu()->hide();
}

ZELK_GALLERY_PAGE(about) {
  TAboutForm form;
  gallery.Save("about-box", &form);
}

// The main window over a host of its own with an empty temporary database.
#include <QTemporaryDir>

#include "MainForm.h"
#include "uDataModule.h"
#include "uServerHost.h"

ZELK_GALLERY_PAGE(mainwindow) {
  QTemporaryDir dir;
  QFile ini(dir.filePath("Server_config.ini"));
  if (ini.open(QIODevice::WriteOnly)) ini.write("[SERVER]\r\nPORT=0\r\n");
  ini.close();
  TServerHost::TOptions options;
  options.IniFile = dir.filePath("Server_config.ini");
  options.DocumentsFolder = dir.path();
  options.DatabasePath = dir.filePath("gallery.db");
  TServerHost host(options);
  TAppMainForm form(&host);
  if (!form.FormCreate()) return;
  gallery.Save("main-window-empty", &form);
  form.FormClose();
}

// The main window over a seeded history (agent-sim seed's demonstration data), a few agents
// online, one in a call: each tab as the operator sees it once the lists and the panel have loaded.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>

#include "AgentSeed.h"
#include "UserControl.h"
#include "listviewMgr.h"
#include "uAppState.h"
#include "uClock.h"

ZELK_GALLERY_PAGE(mainwindowrows) {
  AppState::Closing.store(false);  // the empty window's page closed its program run
  QTemporaryDir dir;
  QFile ini(dir.filePath("Server_config.ini"));
  if (ini.open(QIODevice::WriteOnly)) ini.write("[SERVER]\r\nPORT=0\r\n");
  ini.close();
  TSeedOptions o;
  o.Db = dir.filePath("gallery.db");
  o.Accounts = 12;
  o.Calls = 3000;
  o.Days = 30;
  o.RecordDir = QStringLiteral("/srv/zelkserver/recordfile");
  TSeedResult seeded;
  std::string error;
  TDataModule1::SetPasswordHashLimits(1, 8192);
  if (!SeedDatabase(o, seeded, error)) {
    std::fprintf(stderr, "gallery: seed: %s\n", error.c_str());
    return;
  }
  TServerHost::TOptions options;
  options.IniFile = dir.filePath("Server_config.ini");
  options.DocumentsFolder = dir.path();
  options.DatabasePath = o.Db;
  TServerHost host(options);
  TAppMainForm form(&host);
  if (!form.FormCreate()) return;
  form.CallLists()->WaitLoaded(60000);
  TUserControlList* panel = form.AgentPanel();
  QElapsedTimer waited;
  waited.start();
  while (panel->Loading() && waited.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  // Four agents online for a while, one of them in a call and one whose recorder lost its phone.
  const double now = NowOleDate();
  struct TOnline {
    int Index;
    int Minutes;
    int Status;
    const char* Partner;
  };
  const TOnline online[] = {{0, 185, 2, "13901234567"}, {2, 47, 1, ""}, {5, 12, 0, ""}, {7, 3, 4, ""}};
  const auto& items = panel->AgentItems();
  for (const TOnline& a : online) {
    if (a.Index >= static_cast<int>(items.size())) continue;
    const QString name = items[a.Index]->UserName;
    TUserControlList::SetClock([now, a] { return now - a.Minutes / 1440.0; });
    panel->OnAgentLogin(name);
    panel->OnCallStatus(name, QString::fromLatin1(a.Partner), a.Status);
  }
  TUserControlList::SetClock([now] { return now; });
  panel->FlushRefresh();
  if (!items.empty()) panel->SetFocusedItem(panel->Container()->First());
  const char* pages[] = {"main-window-agents", "main-window-today", "main-window-history"};
  for (int tab = 0; tab < 3; ++tab) {
    form.PageControl()->setCurrentIndex(tab);
    gallery.Save(QString::fromLatin1(pages[tab]), &form);
  }
  TUserControlList::SetClock({});
  form.FormClose();
}
