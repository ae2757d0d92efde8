#pragma once
// A vertical list control whose items are drawn by the items themselves (TListItem), kept in the
// order of their own sort predicate (GoesAfter), with a focused item, a selection, scrolling, a
// typed filter text and a loader thread that builds items in batches off the window thread.
//
// Threads: the window thread owns the control, its container and every item in it. The loader
// thread (TListLoaderThread) runs LoadItems and hands finished batches over with one posted event;
// it builds the next batch only after the window thread said "continue", so a batch is never touched
// by both threads at once. Batches of a loader that has been stopped are destroyed unseen.
//
// Repainting is cheap to ask for: Invalidate and RefreshAll only mark; the re-sort runs once per
// turn of the event loop and Qt merges the repaints into one per frame.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "uThreads.h"

class QScrollBar;
class QTimer;
class TBaseListControl;
class TListContainer;
class TListLoaderThread;

// The control's own messages, posted to itself (the numbers are the control's message numbers).
enum : int {
  LM_UPDATEBOUNDS = 9024,       // lay the containers out again and refresh the pointer state
  LM_SCROLLTOFOCUSED = 9027,    // scroll the focused item into view
  LM_ADDITEMS = 9028,           // AddItems with a batch
  LM_REMOVEITEM = 9029,         // remove and destroy an item, when still in the list
  LM_POSTMULTIPLEITEMS = 9030,  // a loader's batch, or its end mark
  LM_CONTINUELOADER = 9031,     // the loader may build its next batch
  LM_REMOVEITEMBYKEY = 9032,    // remove and destroy the item with a key
  LM_SETFOCUSEDITEM = 9033,     // SetFocusedItem
};

// Thread priorities of a loader, lowest first.
enum TThreadPriority : int { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// One item. Created by the list's owner (or its loader), owned by the container once added;
// destroying an item that is still in a list takes it out first.
class TListItem {
 public:
  explicit TListItem(TBaseListControl* list, uint32_t key = 0);
  virtual ~TListItem();
  TListItem(const TListItem&) = delete;
  TListItem& operator=(const TListItem&) = delete;

  TBaseListControl* List() const { return FList; }
  uint32_t Key() const { return FKey; }
  bool Disabled() const { return FDisabled; }
  void SetDisabled(bool value) { FDisabled = value; }
  bool Selected() const { return FSelected; }
  bool Focused() const { return FFocused; }
  bool Visible() const { return FVisible; }
  int Height() const { return FHeight; }
  bool InList() const { return FInList; }
  TListItem* Next() const { return FNext; }
  TListItem* Prev() const { return FPrev; }
  // The item's rectangle in control coordinates (after the pending layout).
  QRect Bounds() const;

  // The sort predicate: true when this item belongs after `other`. The base keeps the order in
  // which the items were added.
  virtual bool GoesAfter(const TListItem* other) const;
  virtual void SetFocused(bool flag);
  virtual void SetSelected(bool flag);
  virtual void SetHeight(int pixels);
  // Checks the item's place against its neighbours and moves it when it is out of place; also sets
  // its visibility from the filter.
  virtual void Refresh();
  // Only the visibility from the filter (RefreshAll sorts the whole list in one go).
  void UpdateVisible();
  // Paints the item into `rect` (control coordinates).
  virtual void Paint(QPainter& canvas, const QRect& rect);
  // Whether the item matches the typed filter text; the base accepts every item.
  virtual bool MatchesFilter(const QString& filter) const;
  // The tooltip while the pointer rests on the item.
  virtual QString Hint() const { return FHint; }
  void SetHint(const QString& hint) { FHint = hint; }
  // Lays out the item's child elements after a size change.
  virtual void ArrangeChildren() {}
  // A press inside the item at `pos` (item coordinates): true when a child element took it, so the
  // list does not treat it as a press on the item.
  virtual bool ChildMousePress(const QPoint& pos, Qt::MouseButton button);
  // The pointer moved over the item (item coordinates) or left it (`inside` false).
  virtual void ChildMouseMove(const QPoint& pos, bool inside);

  // Accessibility: name, description and the item's own pressable children.
  virtual QString AccessibleName() const;
  virtual QString AccessibleDescription() const { return QString(); }
  virtual int AccessibleChildCount() const { return 0; }
  virtual QString AccessibleChildName(int) const { return QString(); }
  virtual QRect AccessibleChildRect(int) const { return QRect(); }  // item coordinates
  virtual bool AccessibleChildEnabled(int) const { return true; }
  virtual void AccessibleChildPress(int) {}

  // Repaints the item (merged into the next frame).
  void Invalidate();

 private:
  friend class TListContainer;
  friend class TBaseListControl;
  friend class TListAccessible;
  TBaseListControl* const FList;
  uint32_t FKey;
  uint64_t FSerial = 0;  // order of arrival, for the base sort
  bool FDisabled = false;
  bool FSelected = false;
  bool FFocused = false;
  bool FVisible = true;
  bool FInList = false;
  int FHeight = 0;
  int FTop = 0;        // content coordinates, set by the layout
  int FVisIndex = -1;  // place among the visible items, set by the layout
  // An accessible interface was made (window thread); items the loader drops never had one.
  bool FExposed = false;
  QString FHint;
  TListItem* FNext = nullptr;
  TListItem* FPrev = nullptr;
};

// A batch of items built by the loader thread; destroys the items it still holds.
class TListItemsProxy {
 public:
  TListItemsProxy() = default;
  ~TListItemsProxy();
  TListItemsProxy(const TListItemsProxy&) = delete;
  TListItemsProxy& operator=(const TListItemsProxy&) = delete;
  std::vector<TListItem*> Items;
};

// The items in their order, the scroll position and the layout. Owned by the control.
class TListContainer {
 public:
  explicit TListContainer(TBaseListControl* control);
  virtual ~TListContainer();
  TListContainer(const TListContainer&) = delete;
  TListContainer& operator=(const TListContainer&) = delete;

  TListItem* First() const { return FFirst; }
  TListItem* Last() const { return FLast; }
  int Count() const { return FCount; }
  // Sorted insertion: appended when it goes after the last item, first when it does not go after
  // the first, otherwise placed by binary search.
  void Insert(TListItem* item);
  // The same order as inserting the items one after another, in one merge instead of a search
  // through the list per item. The list must be in order.
  void InsertMany(const std::vector<TListItem*>& items);
  // Puts the items in order (stable: items that go neither after nor before each other keep their
  // order), one sort instead of moving them one at a time. True when the order changed.
  bool Sort();
  void Remove(TListItem* item);
  // Destroys every item.
  void DeleteAll();

  // Stacks the items (marks only; the layout runs when it is needed next).
  void UpdateBounds();
  void EnsureLayout();
  int ContentHeight();
  int ScrollPos() const { return FScrollPos; }
  void SetScrollPos(int pos);
  int MaxScroll();
  // The area the items are drawn in (control coordinates), without the scroll bar.
  QRect ClientRect() const;
  void ScrollIntoView(TListItem* item);
  TListItem* ItemAt(const QPoint& controlPos);
  // Control coordinates of an item laid out at content position `top`.
  int ItemTopInControl(const TListItem* item);
  // The visible items meeting the viewport, in order.
  std::vector<TListItem*> ItemsInView();
  // Every visible item in order (kept by the layout, so assistive technology walks it cheaply).
  const std::vector<TListItem*>& Visible();

 private:
  friend class TBaseListControl;
  TListItem* ItemAtIndex(int index, TListItem* from, int fromIndex) const;
  void Relink(const std::vector<TListItem*>& order);
  TBaseListControl* const FControl;
  TListItem* FFirst = nullptr;
  TListItem* FLast = nullptr;
  int FCount = 0;
  int FScrollPos = 0;
  int FContentHeight = 0;
  int FAlignOffset = 0;  // BottomAlign: the gap above the first item
  std::vector<TListItem*> FVisible;
  bool FLayoutDirty = true;
  bool FBoundsPosted = false;
};

// Runs the control's LoadItems once, after an optional delay.
class TListLoaderThread : public TExThread {
 public:
  TListLoaderThread(TBaseListControl* control, int delayMs, uint64_t generation, int priority = tpNormal);
  ~TListLoaderThread() override;

  uint64_t Generation() const { return FGeneration; }
  std::thread::id ThreadId() const { return FThreadId.load(); }
  // Window thread: the posted batch has been merged.
  void Continue();

 protected:
  void Execute() override;

 private:
  friend class TBaseListControl;
  bool WaitForContinue();
  TBaseListControl* const FControl;
  const int FDelay;
  const uint64_t FGeneration;
  const int FPriority;
  std::atomic<std::thread::id> FThreadId{};
  std::atomic<bool> FContinue{false};
  std::unique_ptr<TListItemsProxy> FBatch;  // loader thread only
};

class TBaseListControl : public QWidget {
  Q_OBJECT
 public:
  using TNotify = std::function<void(TBaseListControl*)>;

  explicit TBaseListControl(QWidget* parent = nullptr);
  ~TBaseListControl() override;

  TNotify OnFocusChanged;
  TNotify OnSelectionChanged;
  TNotify OnFilterClear;
  bool AllowQuickFilter = false;

  bool BottomAlign() const { return FBottomAlign; }
  void SetBottomAlign(bool value);
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int value);
  int FocusedItemHeight() const { return FFocusedItemHeight; }
  void SetFocusedItemHeight(int value);
  // Shown when no item is visible and no filter text is typed.
  void SetEmptyText(const QString& text);
  QString EmptyText() const { return FEmptyText; }
  // Shown when the filter text hides every item; "%s" stands for the filter text.
  void SetNoMatchText(const QString& text);
  bool EmptyTextShown() const;
  QString FilterText() const { return FFilterText; }

  // Made from ContainerClass on first use.
  TListContainer* Container() const;
  TListItem* FocusedItem() const { return FFocused; }
  bool MultiSelect() const { return FMultiSelect; }
  bool FocusFirst() const { return FFocusFirst; }
  TListItem* FindItem(uint32_t key) const;
  std::vector<TListItem*> SelectedItems() const;
  // The visible items in order.
  std::vector<TListItem*> VisibleItems() const;
  // Accessible children after the items (pieces of the control that are not items).
  virtual int ExtraAccessibleCount() const { return 0; }
  virtual QAccessibleInterface* ExtraAccessible(int) const { return nullptr; }

  // Loading.
  virtual void StartLoader(int delayMs, int priority = tpNormal);
  virtual void StopLoader();
  bool Loading() const { return FLoader != nullptr; }
  // Loader thread only: appends to the pending batch and hands it over when it holds `batchSize`
  // items (then waits for the window thread). False when the loader has been stopped; the item
  // then belongs to the pending batch and is destroyed with it.
  virtual bool PostItem(TListItem* item, int batchSize);

  // Window thread.
  virtual void AddItems(const std::vector<TListItem*>& chain);
  void AddItem(TListItem* item) { AddItems({item}); }
  // Takes the item out (the caller owns it again); focus goes to the neighbour before, else after.
  virtual void RemoveItem(TListItem* item);
  // Stops the loader and destroys every item.
  virtual void Clear();
  virtual void SetFocusedItem(TListItem* item, bool scrollIntoView = true);
  virtual void ApplyFilter();
  // Every item re-checks its place and filter; runs on the next turn of the event loop, and at
  // most once per frame however often it is asked for.
  void RefreshAll();
  // Runs a pending RefreshAll now.
  void FlushRefresh();
  void SetFilterText(const QString& text);

  // Thread-safe: destroy an item (or the item with a key) later on the window thread.
  void PostRemoveItem(TListItem* item);
  void PostRemoveItemByKey(uint32_t key);

 protected:
  virtual std::unique_ptr<TListContainer> ContainerClass();
  // Loader thread: fill the list (PostItem), or collect items to add in ItemsLoaded. A descendant
  // whose LoadItems uses its own members calls StopLoader in its own destructor.
  virtual void LoadItems();
  // After the loader's end mark has been handled.
  virtual void ItemsLoaded() {}
  virtual void FocusChanged();
  virtual void SelectionChanged();
  // Right click, the context-menu key or Shift+F10.
  virtual void ContextMenuAt(const QPoint& screenPos, TListItem* item);
  virtual void CopyToClipboard() {}
  virtual void PasteFromClipboard() {}
  // Lays the control out after a size change.
  virtual void LayoutControl();

  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  // Paints whatever is not an item (the empty texts); the items are painted before.
  virtual void PaintOverlay(QPainter& canvas);

 signals:
  void DoubleClicked();

 private:
  friend class TListItem;
  friend class TListContainer;
  friend class TListLoaderThread;
  friend class TListAccessible;
  void MergeBatch(std::unique_ptr<TListItemsProxy> batch);
  void LoaderMessage(uint64_t generation, std::unique_ptr<TListItemsProxy> batch);
  void PrepareItem(TListItem* item);
  void ItemInvalidated(TListItem* item);
  void FocusFirstVisible();
  void UpdateEmptyText();
  void UpdateScrollBar();
  void HeightsChanged();
  void MoveFocus(TListItem* target, bool extend);
  void SelectRange(TListItem* from, TListItem* to);
  TListItem* NeighbourVisible(TListItem* from, bool forward, int steps) const;
  void ReportFocus(TListItem* item);
  int VisibleIndex(const TListItem* item) const;
  void SetHot(TListItem* item);

  std::unique_ptr<TListContainer> FContainer;
  QScrollBar* FScrollBar = nullptr;
  std::unique_ptr<TListLoaderThread> FLoader;
  uint64_t FLoaderGeneration = 0;
  uint64_t FSerial = 0;
  TListItem* FFocused = nullptr;
  TListItem* FHot = nullptr;
  TListItem* FAnchor = nullptr;  // Shift selections start here
  bool FMultiSelect = false;
  bool FFocusFirst = true;
  bool FBottomAlign = false;
  bool FRefreshPending = false;
  QTimer* FRefreshTimer = nullptr;       // a refresh asked for within a frame of the last one
  std::chrono::steady_clock::time_point FLastRefresh;
  bool FSelectionDirty = false;  // a change while a button is held, reported at its release
  int FItemHeight = 25;
  int FFocusedItemHeight = 100;
  QString FEmptyText;
  QString FNoMatchText;
  QString FFilterText;
  bool FEmptyShown = false;
  std::unordered_map<uint32_t, TListItem*> FKeyMap;
};

// The control's accessible object: a list whose children are the visible items.
class TListAccessible : public QAccessibleWidget {
 public:
  explicit TListAccessible(QWidget* w);
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* focusChild() const override;
  // The interface of an item (created on first use, kept while the item lives).
  static QAccessibleInterface* ItemInterface(TListItem* item);
  static void ItemGone(TListItem* item);
  // Tell assistive technology (only while it listens).
  static void ItemCreated(TListItem* item);
  static void ItemStateChanged(TListItem* item, const QAccessible::State& changed);
  // Extra children after the items (the agent panel's bubble link), given by the control.
  TBaseListControl* List() const;
};
