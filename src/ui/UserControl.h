#pragma once
// The live agent panel: one item per agent account, following the sessions through the event hub.
// Each item shows the agent's name, the login state and time, the call counters, the total talk time
// and the recorder client's current state; a right click offers the sort modes, and each item's small
// menu button takes that agent offline. Without any account the panel shows a bubble whose link opens
// the agent management window.
//
// The handlers find an item by name through a hash and only mark what changed: repaints and the
// re-sort are merged into one per frame, and the one-second timer repaints only the online items in
// view.
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QTextDocument>

#include <QSet>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ListboxControl.h"
#include "uDataModule.h"

class QMenu;
class QTimer;
class TClientManager;
class TEventManager;
class TEventSource;
class TUserControlList;

class tUserListContainer : public TListContainer {
 public:
  using TListContainer::TListContainer;
};

class TUserControl : public TListItem {
 public:
  TUserControl(TUserControlList* list, const QString& userName);
  ~TUserControl() override;

  bool Online = false;
  QString UserName;
  int CallTimes = 0;
  int CallFailedTimes = 0;
  int CallDuration = 0;
  double LoginTime = 0;
  int CallStatus = 3;
  QString PartnerId;
  double CreateDate = 0;

  void SetOnline(bool value);
  void SetCallStatus(int value);
  void UpdateHint();

  // The state icon (140 offline, 141 online, 142 in a call) and the colour of the name.
  int StateImage() const { return CallStatus == 2 ? 142 : Online ? 141 : 140; }
  QColor NameColor() const { return Online ? QColor(0, 0, 255) : QColor(128, 128, 128); }
  // The line under the name, as painted.
  QString DetailLine() const;
  // The menu button's rectangle in item coordinates.
  QRect MenuButtonRect() const;
  // Rebuilds and pops up the item menu below the menu button.
  void ShowItemMenu();
  QMenu* ItemMenu() const { return FItemMenu.get(); }

  bool GoesAfter(const TListItem* other) const override;
  void Paint(QPainter& canvas, const QRect& rect) override;
  bool ChildMousePress(const QPoint& pos, Qt::MouseButton button) override;
  void ChildMouseMove(const QPoint& pos, bool inside) override;
  QString AccessibleName() const override { return UserName; }
  QString AccessibleDescription() const override { return DetailLine(); }
  int AccessibleChildCount() const override { return 1; }
  QString AccessibleChildName(int) const override;
  QRect AccessibleChildRect(int) const override { return MenuButtonRect(); }
  void AccessibleChildPress(int) override { ShowItemMenu(); }

  // Texts of the detail line, for any value.
  static QString OnlineTimeText(bool online, double loginTime, double now);
  static QString TalkTimeText(int seconds);
  static QString StateText(int callStatus, const QString& partner);

 private:
  void BuildItemMenu();
  TUserControlList* const FPanel;
  std::unique_ptr<QMenu> FItemMenu;
  int FButtonState = 0;  // 0 normal, 1 hot
};

class TUserControlList : public TBaseListControl {
  Q_OBJECT
 public:
  // `hub` and `registry`: where the events come from and where kicks go; the process's EventManager
  // and Clients when not given.
  explicit TUserControlList(QWidget* parent = nullptr, TEventManager* hub = nullptr);
  ~TUserControlList() override;

  // The loaded items in creation order.
  const std::vector<std::unique_ptr<TUserControl>>& AgentItems() const { return FAgentItems; }
  // The first (or, with `last`, the last) item of that name; names compare exactly.
  TUserControl* FindAgent(const QString& name, bool last = false) const;
  uint8_t SortMode = 0;  // 0 online status, 1 call duration, 2 call times, 3 creation date

  // The first load (no delay; the loader only reads).
  void LoadAgents();
  // Stops a running load, destroys every item and loads again.
  void ReloadAgents();
  // Stops the loader and waits for a counter read in progress; no more reads start. Before the
  // database closes.
  void StopBackgroundWork();
  // Names whose counters are still to be read or applied (for tests and diagnostics).
  bool CountersPending() const { return !FDirtyCounters.isEmpty() || FCounterThread.joinable(); }

  bool BubbleVisible() const { return FBubbleVisible; }
  QRect BubbleRect() const;
  // The link of the bubble in panel coordinates, for the pointer and assistive technology.
  QRect BubbleLinkRect() const;
  void ClickBubbleLink();
  // Language texts again (the bubble takes its text anew).
  void ApplyTexts();

  QMenu* SortMenu() const { return FSortMenu.get(); }
  // Takes an agent offline (reason 2: the operator did it).
  void KickAgent(const QString& name);

  // Seams for tests and tools: the registry asked for sessions and kicks (Clients when null) and
  // the clock (OLE date) behind login times and the online time shown.
  TClientManager* Registry = nullptr;
  static void SetClock(std::function<double()> now);
  static double Now();
  // Where a click on the bubble's link goes; by default the process's link rules.
  static std::function<void(const QByteArray& target)> LinkHandler;

  // Event handlers (window thread).
  void OnAgentLogin(const QString& name);
  void OnAgentLogout(const QString& name, const QString& rest);
  void OnSessionClosed(const QString& name);
  void OnCallStatus(const QString& name, const QString& partner, int status);
  void OnCallStored(const QString& name);
  void OnAgentDeleted(const QString& name);

  int ExtraAccessibleCount() const override;
  QAccessibleInterface* ExtraAccessible(int index) const override;

 protected:
  std::unique_ptr<TListContainer> ContainerClass() override;
  void LoadItems() override;
  void ItemsLoaded() override;
  void LayoutControl() override;
  void ContextMenuAt(const QPoint& screenPos, TListItem* item) override;
  void PaintOverlay(QPainter& canvas) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  friend class TUserControl;
  void AddAgentItem(const tUserInfoModel& model);
  void SetOffline(const QString& name);
  void RefreshOnlineItems();
  void BuildSortMenu();
  void Index(TUserControl* item);
  void Unindex(TUserControl* item);
  TClientManager* CurrentRegistry() const;
  void LayoutBubble();
  bool Defer(std::function<void()> replay);
  void ScheduleCounterRead();
  void StartCounterRead();
  void CountersRead(const std::vector<std::pair<QString, std::optional<tUserInfoModel>>>& users);
  void JoinCounterRead();

  QTimer* FRefreshTimer = nullptr;
  TEventSource* FSource = nullptr;
  TEventManager* FHub = nullptr;
  std::vector<std::unique_ptr<TUserControl>> FAgentItems;
  QHash<QString, std::vector<TUserControl*>> FByName;  // creation order within a name
  std::vector<std::unique_ptr<TUserControl>> FLoaded;  // the loader's items, until ItemsLoaded
  bool FLoadedNone = false;                            // the loader found no account
  std::vector<std::function<void()>> FDeferred;        // events that came in while loading
  std::unique_ptr<QMenu> FSortMenu;
  bool FBubbleVisible = false;
  QTextDocument FBubbleText;
  mutable QAccessible::Id FLinkId = 0;
  // A stored call only marks its agent here; the counters of all marked agents are read in one
  // batch on a thread of their own, at most once per frame, and applied on the window thread.
  QSet<QString> FDirtyCounters;
  QTimer* FCounterTimer = nullptr;
  std::thread FCounterThread;
  bool FBackgroundStopped = false;
};
