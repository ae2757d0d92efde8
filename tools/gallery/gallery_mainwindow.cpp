// The main window's own pictures: the open main menu and the about box.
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
