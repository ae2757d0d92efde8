#pragma once
// The main menu: one fixed table of nine rows, from which both the caption bar's menu and the
// notification icon's menu are rebuilt every time they open, so the captions always follow the
// current language. A click on a row runs RunMainMenuItem, which acts by the row's name.
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

#include "uLangStrings.h"

class QAction;
class QMenu;
class QWidget;

inline constexpr char sMAINMENU_OPENRECORDFOLDER[] = "sMAINMENU_OPENRECORDFOLDER";
inline constexpr char sMAINMENU_CLIENTSETUP[] = "sMAINMENU_CLIENTSETUP";
inline constexpr char sMAINMENU_USERMGR[] = "sMAINMENU_USERMGR";
inline constexpr char sMAINMENU_CleanCallDB[] = "sMAINMENU_CleanCallDB";
inline constexpr char sMAINMENU_About[] = "sMAINMENU_About";
inline constexpr char sMAINMENU_CLOSE[] = "sMAINMENU_CLOSE";

// One row of the menu: a language string and the row's name. A separator row has no name; its
// language string lsSeparator ("-") marks it as a line.
struct TMainMenuRow {
  TLangString TextId;
  const char* Name;
};
inline constexpr int MainMenuRowCount = 9;
extern const TMainMenuRow MainMenuRows[MainMenuRowCount];

class TMainMenu : public QObject {
  Q_OBJECT
 public:
  using TWindowOpener = std::function<void(QWidget* owner)>;

  // `mainWindow` owns both menus, is the owner of the windows the rows open, and is what
  // "退出系统" closes.
  explicit TMainMenu(QWidget* mainWindow);
  ~TMainMenu() override;

  // The caption bar's menu and the notification icon's menu.
  QMenu* PMMainMenu() const { return FMainMenu; }
  QMenu* TrayMenu() const { return FTrayMenu; }

  // Clears the menu's items and adds one item per table row.
  static void BuildMainMenu(QMenu* menu);
  // Runs the action of the clicked row; a sender that is not a menu item, or an unknown name,
  // does nothing. True when a row's action ran.
  bool RunMainMenuItem(QObject* sender);

  // Pops the caption bar's menu up at `pos` (screen coordinates); the caption bar's menu button
  // passes the pointer's position moved 5 pixels down.
  void PopupAt(const QPoint& pos);
  static QPoint MenuButtonPopupPos();

  // What the rows open. Each window is created when chosen, shown modally and destroyed after it
  // closes; a row whose opener is empty does nothing visible. Set by the main window.
  TWindowOpener OpenOptions;     // "设置"
  TWindowOpener OpenUserMgr;     // "客席管理"
  TWindowOpener OpenCleanCallDB; // "清空通话记录..."
  TWindowOpener OpenAbout;       // "关于"
  // "打开录音文件夹": by default the record folder in the file manager.
  std::function<void()> OpenRecordFolder;
  // "退出系统": by default closes the main window directly.
  std::function<void()> CloseMainWindow;

 private:
  QPointer<QWidget> FMainWindow;
  QMenu* FMainMenu = nullptr;
  QMenu* FTrayMenu = nullptr;
};
