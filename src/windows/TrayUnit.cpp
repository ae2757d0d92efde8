#include "TrayUnit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <atomic>

TTrayIconW* TrayIcon = nullptr;

namespace {
// -1: ask the desktop; 0 or 1: a test decided.
std::atomic<int> AvailableOverride{-1};
constexpr int MaxTipLength = 127;

// Screen readers see the icon as what it does: a button that brings the window back, with the
// main menu as its menu. The actions go through the same mouse rule as a real click.
class TTrayIconAccessibleW : public QAccessibleWidget {
 public:
  explicit TTrayIconAccessibleW(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Description)
      return TrayIcon ? TrayIcon->ToolTip() : QString();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction(), showMenuAction()}; }
  void doAction(const QString& action) override {
    if (!TrayIcon) return;
    if (action == pressAction()) {
      TrayIcon->MouseMessage(WM_LBUTTONDOWN);
      TrayIcon->MouseMessage(WM_LBUTTONUP);
    } else if (action == showMenuAction()) {
      TrayIcon->MouseMessage(WM_RBUTTONUP, widget()->mapToGlobal(widget()->rect().center()));
    }
  }
};
}  // namespace

QAccessibleInterface* TrayIconAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("QSystemTrayIconSys") && object && object->isWidgetType())
    return new TTrayIconAccessibleW(static_cast<QWidget*>(object));
  return nullptr;
}

TTrayIconW::TTrayIconW(QWidget* owner) : QObject(owner), FOwner(owner) {
  static const bool factoryInstalled = (QAccessible::installFactory(TrayIconAccessible), true);
  (void)factoryInstalled;
  setObjectName(QStringLiteral("TrayIcon"));
  FIcon = new QSystemTrayIcon(this);
  FIcon->setObjectName(QStringLiteral("TrayIconSys"));
  FIcon->setIcon(Icon());
  FIcon->setToolTip(ToolTip());
  OnClick = [this] { RestoreMainWindow(); };
  // Qt reports a click on the icon as one activation; a press then a release is what makes one.
  connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        MouseMessage(WM_LBUTTONDOWN);
        MouseMessage(WM_LBUTTONUP);
        break;
      case QSystemTrayIcon::Context:
        MouseMessage(WM_RBUTTONUP, QCursor::pos());
        break;
      default:
        break;  // double and middle clicks do nothing here
    }
  });
  // A recreated notification area (the desktop shell restarted) gets the icon back from Qt itself,
  // which watches for the new area on X11 and re-registers on D-Bus; TaskbarCreated is for the
  // desktops that only tell the program.
}

TTrayIconW::~TTrayIconW() {
  DeleteIcon();
  if (TrayIcon == this) TrayIcon = nullptr;
}

bool TTrayIconW::IsSystemTrayAvailable() {
  const int forced = AvailableOverride.load();
  if (forced >= 0) return forced != 0;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIconW::SetSystemTrayAvailableForTest(std::optional<bool> available) {
  AvailableOverride.store(available ? (*available ? 1 : 0) : -1);
}

void TTrayIconW::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  if (visible) {
    AddIcon();
  } else {
    DeleteIcon();
  }
}

bool TTrayIconW::Shown() const { return FVisible && FIcon->isVisible() && IsSystemTrayAvailable(); }

QIcon TTrayIconW::Icon() const {
  if (FOwner && !FOwner->windowIcon().isNull() && FOwner->windowIcon().cacheKey() != QApplication::windowIcon().cacheKey())
    return FOwner->windowIcon();
  return QApplication::windowIcon();
}

QString TTrayIconW::ToolTip() const {
  QString tip = QGuiApplication::applicationDisplayName();
  if (tip.size() > MaxTipLength) tip.truncate(MaxTipLength);
  return tip;
}

void TTrayIconW::Refresh() {
  FIcon->setIcon(Icon());
  FIcon->setToolTip(ToolTip());
}

void TTrayIconW::AddIcon() {
  if (FIcon->icon().isNull()) FIcon->setIcon(Icon());
  FIcon->setToolTip(ToolTip());
  // A refusal by the desktop is not reported: the icon then simply is not there.
  FIcon->show();
}

void TTrayIconW::DeleteIcon() {
  if (FIcon) FIcon->hide();
}

void TTrayIconW::MouseMessage(int message, const QPoint& pos) {
  switch (message) {
    case WM_LBUTTONDOWN:
      FClickArmed = true;
      break;
    case WM_LBUTTONUP:
      if (FClickArmed && OnClick) OnClick();
      FClickArmed = false;
      break;
    case WM_RBUTTONUP:
      if (PopupMenu) {
        // The menu pops up on the next turn of the loop, outside the icon's own event.
        QTimer::singleShot(0, this, [this, pos] { PopupMenuAt(pos); });
      }
      break;
    default:
      break;
  }
}

void TTrayIconW::PopupMenuAt(const QPoint& pos) {
  if (!PopupMenu) return;
  if (FOwner) FOwner->activateWindow();
  emit MenuPopping(pos);
  PopupMenu->popup(pos);
}

void TTrayIconW::TaskbarCreated() {
  if (!FVisible) return;
  FIcon->hide();
  FIcon->show();
}

void TTrayIconW::EndSession() { DeleteIcon(); }

void TTrayIconW::RestoreMainWindow() {
  QWidget* owner = FOwner;
  if (!owner || !owner->isWindow()) return;
  if (owner->isMinimized()) owner->setWindowState((owner->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  owner->show();
  owner->raise();
  owner->activateWindow();
}

void TTrayIconW::HideApplicationWindow() {
  if (FOwner && FOwner->isVisible()) FOwner->hide();
}
