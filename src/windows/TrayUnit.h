#pragma once
// The program's icon in the notification area. A left click (a press on the icon, then the
// release) brings the main window back to the front with its taskbar entry; a right click opens
// the main menu at the pointer. Where the desktop has no notification area the icon is never
// shown, and the main window minimises to the taskbar instead of hiding (see TAppMainForm).
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAccessibleInterface;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The mouse messages the icon reacts to (the callback message's second argument).
inline constexpr int WM_MOUSEMOVE = 512;
inline constexpr int WM_LBUTTONDOWN = 513;
inline constexpr int WM_LBUTTONUP = 514;
inline constexpr int WM_LBUTTONDBLCLK = 515;
inline constexpr int WM_RBUTTONDOWN = 516;
inline constexpr int WM_RBUTTONUP = 517;

class TTrayIconW : public QObject {
  Q_OBJECT
 public:
  // The icon is not shown until SetVisible(true).
  explicit TTrayIconW(QWidget* owner);
  // Removes the icon.
  ~TTrayIconW() override;

  // Whether the desktop has a notification area; a test may decide instead.
  static bool IsSystemTrayAvailable();
  static void SetSystemTrayAvailableForTest(std::optional<bool> available);

  void SetVisible(bool visible);
  bool Visible() const { return FVisible; }
  // True when the icon really sits in a notification area now.
  bool Shown() const;

  // The owner's icon if set, else the application's; the tool tip is the application title, cut
  // to 127 characters.
  QIcon Icon() const;
  QString ToolTip() const;
  // Takes a new application title (or icon) into the shown icon.
  void Refresh();

  // The click handler (RestoreMainWindow by default) and the menu a right click opens.
  std::function<void()> OnClick;
  QPointer<QMenu> PopupMenu;

  // A mouse message on the icon: a press arms the click, the release runs the click handler only
  // when armed; a right button release pops the menu up at `pos` (on the next turn of the loop).
  void MouseMessage(int message, const QPoint& pos = QPoint());
  bool ClickArmed() const { return FClickArmed; }

  // The notification area was recreated (the desktop shell restarted): show the icon again.
  void TaskbarCreated();
  // The session ends: the icon goes.
  void EndSession();

  // Brings the owner window back: out of the minimised state, visible, on the taskbar, in front.
  void RestoreMainWindow();
  // The owner leaves the taskbar (it stays reachable through the icon).
  void HideApplicationWindow();

  QSystemTrayIcon* SystemTrayIcon() const { return FIcon; }

 signals:
  // The menu is about to pop up at this position (for tests and diagnostics).
  void MenuPopping(const QPoint& pos);

 private:
  void AddIcon();
  void DeleteIcon();
  void PopupMenuAt(const QPoint& pos);

  QPointer<QWidget> FOwner;
  QSystemTrayIcon* FIcon = nullptr;
  bool FVisible = false;
  bool FClickArmed = false;
};

// The one notification icon of the process, while the main window exists.
extern TTrayIconW* TrayIcon;

// The accessible face of Qt's own notification-area window on X11 (class "QSystemTrayIconSys",
// which has no name or action of its own): a button named by the icon's tool tip whose press is a
// click on the icon and whose menu action opens the main menu. Installed as an accessibility
// factory by the first TTrayIconW; other classes get nullptr.
QAccessibleInterface* TrayIconAccessible(const QString& className, QObject* object);
