/*
 * Builds the caption bar's menu and the notification icon's menu from the shared MainMenuRows
 * table, and refills each one whenever it is about to show. A chosen item is not handled inside
 * the menu's own signal. It is queued to the next turn of the event loop and then dispatched by
 * RunMainMenuItem, which compares the action's object name with the row names and calls the
 * matching callback. The owner fills in the window openers; the constructor sets defaults for
 * opening the record folder and closing the window.
 */
#include "MainMenu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include "ShellUtils.h"
#include "uControls.h"
#include "uLog.h"

// Rows appear in this order. A null Name makes a separator, and any other Name must be one that
// RunMainMenuItem compares against, or clicking the row does nothing and returns false.
const TMainMenuRow MainMenuRows[MainMenuRowCount] = {
    {lsMenuOpenRecordFolder, sMAINMENU_OPENRECORDFOLDER},
    {lsSeparator, nullptr},
    {lsMenuSettings, sMAINMENU_CLIENTSETUP},
    {lsSeparator, nullptr},
    {lsMenuAgents, sMAINMENU_USERMGR},
    {lsMenuCleanCalls, sMAINMENU_CleanCallDB},
    {lsSeparator, nullptr},
    {lsMenuAbout, sMAINMENU_About},
    {lsMenuExit, sMAINMENU_CLOSE},
};

namespace {
QString Text(TLangString id) { return ChromeText(id); }

// Runs a window opener, keeping an error inside one window from reaching the menu's caller.
void RunOpener(const TMainMenu::TWindowOpener& opener, QWidget* owner, const char* name) {
  if (!opener) return;
  try {
    opener(owner);
  } catch (const std::exception& e) {
    // Only errors derived from std::exception are logged and stopped here; anything else still
    // propagates to the caller.
    Log({"RunMainMenuItem", name, e.what()}, LOG_ERROR);
  }
}
}  // namespace

TMainMenu::TMainMenu(QWidget* mainWindow) : QObject(mainWindow), FMainWindow(mainWindow) {
  setObjectName(QStringLiteral("MainMenu"));
  FMainMenu = new QMenu(mainWindow);
  FMainMenu->setObjectName(QStringLiteral("PMMainMenu"));
  FTrayMenu = new QMenu(mainWindow);
  FTrayMenu->setObjectName(QStringLiteral("TrayMenu"));
  for (QMenu* menu : {FMainMenu, FTrayMenu}) {
    connect(menu, &QMenu::aboutToShow, this, [menu] { BuildMainMenu(menu); });
    // Queued: the row's action may close the window that owns this menu, which must not happen
    // inside the menu's own signal.
    connect(menu, &QMenu::triggered, this,
            [this](QAction* action) {
              // The action can be deleted before the queued call runs, for instance when reopening
              // the menu clears it. The guarded pointer then reads null and the call is skipped.
              QPointer<QAction> item(action);
              QTimer::singleShot(0, this, [this, item] {
                if (item) RunMainMenuItem(item);
              });
            });
  }
  OpenRecordFolder = [] { TShellUtils::ExploreRecordFolder(); };
  CloseMainWindow = [this] {
    if (FMainWindow) FMainWindow->close();
  };
}

TMainMenu::~TMainMenu() = default;

void TMainMenu::BuildMainMenu(QMenu* menu) {
  if (!menu) return;
  // clear deletes the actions the menu owns, so reopening never stacks a second copy of the rows.
  menu->clear();
  for (const TMainMenuRow& row : MainMenuRows) {
    auto* item = new QAction(menu);
    if (row.Name) {
      item->setText(Text(row.TextId));
      item->setObjectName(QLatin1String(row.Name));
    } else {
      item->setSeparator(true);  // the table's "-" row: a line, no text
    }
    menu->addAction(item);
  }
}

bool TMainMenu::RunMainMenuItem(QObject* sender) {
  auto* item = qobject_cast<QAction*>(sender);
  if (!item || item->isSeparator()) return false;
  const QString name = item->objectName();
  if (name == QLatin1String(sMAINMENU_OPENRECORDFOLDER)) {
    if (OpenRecordFolder) OpenRecordFolder();  // a missing folder fails silently
  } else if (name == QLatin1String(sMAINMENU_CLIENTSETUP)) {
    RunOpener(OpenOptions, FMainWindow, sMAINMENU_CLIENTSETUP);
  } else if (name == QLatin1String(sMAINMENU_USERMGR)) {
    RunOpener(OpenUserMgr, FMainWindow, sMAINMENU_USERMGR);
  } else if (name == QLatin1String(sMAINMENU_CleanCallDB)) {
    RunOpener(OpenCleanCallDB, FMainWindow, sMAINMENU_CleanCallDB);
  } else if (name == QLatin1String(sMAINMENU_About)) {
    RunOpener(OpenAbout, FMainWindow, sMAINMENU_About);
  } else if (name == QLatin1String(sMAINMENU_CLOSE)) {
    if (CloseMainWindow) CloseMainWindow();
  } else {
    return false;
  }
  return true;
}

void TMainMenu::PopupAt(const QPoint& pos) { FMainMenu->popup(pos); }

QPoint TMainMenu::MenuButtonPopupPos() { return QCursor::pos() + QPoint(0, 5); }
