// The main window's own pictures: the open main menu and the about box.
#include <QMenu>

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
