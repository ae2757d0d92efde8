/*
 * Implements a scrolling, owner-drawn list widget on Qt, with filtering, focus and selection,
 * background loading and accessibility. TListContainer keeps items in a doubly linked list sorted
 * by GoesAfter, and lays them out lazily by height whenever FLayoutDirty is set. TBaseListControl
 * turns keys, mouse input, filter text and loader batches into container changes and repaints. A
 * TListLoaderThread runs LoadItems, which hands items to PostItem; full batches travel to the
 * window thread as posted TLoaderEvents and are merged there, and the thread blocks until
 * Continue. Item accessibility interfaces are registered on demand in a process-wide map and are
 * cut loose from their item when ItemGone runs.
 */
#include "ListboxControl.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#include <exception>
#include <iterator>
#include <unordered_map>

#include "uLog.h"

namespace {

constexpr int kBorder = 1;  // the one-pixel edge border on every side
// Colour of the one-pixel frame that paintEvent draws last, on top of the items and the overlay.
const QColor kBorderColor(189, 185, 174);
// Each posted message gets an event type of its own, offset from QEvent::User by its message
// constant, so event() can tell them apart with a single switch.
constexpr QEvent::Type kLoaderEvent =
    static_cast<QEvent::Type>(int(QEvent::User) + int(LM_POSTMULTIPLEITEMS));
constexpr QEvent::Type kUpdateBoundsEvent =
    static_cast<QEvent::Type>(int(QEvent::User) + int(LM_UPDATEBOUNDS));
// Event type for the coalesced refresh that RefreshAll posts and event() hands to FlushRefresh.
constexpr QEvent::Type kRefreshEvent = static_cast<QEvent::Type>(QEvent::User + 9129);
// Minimum gap between two FlushRefresh runs; RefreshAll waits out whatever is left of it.
constexpr auto kRefreshInterval = std::chrono::milliseconds(16);
// One event type carries all item messages; TItemEvent::Message says whether to remove the item or
// focus it.
constexpr QEvent::Type kItemEvent = static_cast<QEvent::Type>(int(QEvent::User) + int(LM_REMOVEITEM));

// A loader's batch or end mark on its way to the window thread. A control destroyed before the
// event arrives drops it, and with it the batch.
class TLoaderEvent : public QEvent {
 public:
  TLoaderEvent(uint64_t generation, std::unique_ptr<TListItemsProxy> batch)
      : QEvent(kLoaderEvent), Generation(generation), Batch(std::move(batch)) {}
  // Number of the loader that posted the event; LoaderMessage drops the event when it no longer
  // matches the current loader.
  uint64_t Generation;
  // A null batch is the end mark that Execute posts once LoadItems has returned.
  std::unique_ptr<TListItemsProxy> Batch;
};

// Item messages posted from any thread: remove by reference or key, or focus an item.
class TItemEvent : public QEvent {
 public:
  TItemEvent(int message, TListItem* item, uint32_t key)
      : QEvent(kItemEvent), Message(message), Item(item), Key(key) {}
  // One of LM_REMOVEITEM, LM_REMOVEITEMBYKEY or LM_SETFOCUSEDITEM, as tested in event().
  int Message;
  // The pointer may have been deleted by the time the event arrives, so event() only uses it after
  // Contains finds it in the list.
  TListItem* Item;
  // Used only for LM_REMOVEITEMBYKEY, where FindItem looks it up on the window thread.
  uint32_t Key;
};

// Linear walk that compares addresses only and never dereferences `item`, so it also works on a
// pointer to an item that has already been freed.
bool Contains(const TListContainer* c, const TListItem* item) {
  for (TListItem* i = c->First(); i; i = i->Next())
    if (i == item) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TListItem

TListItem::TListItem(TBaseListControl* list, uint32_t key)
    : FList(list), FKey(key), FHeight(list ? list->ItemHeight() : 25) {}

// While still listed, the item is unlinked through the control, so focus, hot, anchor and the key
// map lose it too. RemoveItem already calls ItemGone, and the second call returns at once because
// FExposed is cleared by then.
TListItem::~TListItem() {
  if (FInList && FList) FList->RemoveItem(this);
  TListAccessible::ItemGone(this);
}

// Coordinates are in the control's space, across the full client width. The top comes from
// ItemTopInControl, which lays the list out first if it is dirty, so the result always matches the
// current order and heights.
QRect TListItem::Bounds() const {
  TListContainer* c = FList->Container();
  const QRect client = c->ClientRect();
  return QRect(client.left(), c->ItemTopInControl(this), client.width(), FHeight);
}

// Items stamped later by PrepareItem go after earlier ones, so by default the list keeps arrival
// order. Equal serials go neither way.
bool TListItem::GoesAfter(const TListItem* other) const {
  return FSerial > other->FSerial;
}

// The accessible focus event fires only on a real change, but selection, height and repaint are
// applied on every call. MoveFocus relies on this and calls SetFocused(true) again to bring back
// the focused height after leaving multi-select. In single-select mode, focus also selects the
// item and gives it FocusedItemHeight.
void TListItem::SetFocused(bool flag) {
  if (FFocused != flag) {
    QAccessible::State changed;
    changed.focused = true;
    FFocused = flag;
    TListAccessible::ItemStateChanged(this, changed);
  }
  const bool multi = FList->MultiSelect();
  if (!multi) SetSelected(flag);
  SetHeight(flag && !multi ? FList->FocusedItemHeight() : FList->ItemHeight());
  Invalidate();
}

// Only marks the selection dirty. SelectionChanged fires later, from SetFocusedItem,
// mouseReleaseEvent or the Ctrl key handlers, so a range change reports once.
void TListItem::SetSelected(bool flag) {
  if (FSelected == flag) return;
  FSelected = flag;
  FList->FSelectionDirty = true;
  Invalidate();
  QAccessible::State changed;
  changed.selected = true;
  TListAccessible::ItemStateChanged(this, changed);
}

// An item not yet listed only records the height. PrepareItem sets it directly before insertion,
// so no relayout is asked for then.
void TListItem::SetHeight(int pixels) {
  if (FHeight == pixels) return;
  FHeight = pixels;
  if (FInList) FList->HeightsChanged();
}

// Without a quick filter, or with empty filter text, every item is visible; otherwise
// MatchesFilter decides. A layout is only requested when the answer changes.
void TListItem::UpdateVisible() {
  const bool visible =
      !FList->AllowQuickFilter || FList->FFilterText.isEmpty() || MatchesFilter(FList->FFilterText);
  if (visible != FVisible) {
    FVisible = visible;
    FList->Container()->UpdateBounds();
  }
}

// Re-places the item only when it is out of order with a neighbour. Remove plus Insert relinks it
// through the container alone, so focus, selection and its key map entry stay as they are.
void TListItem::Refresh() {
  UpdateVisible();
  if (!FInList) return;
  if ((FPrev && !GoesAfter(FPrev)) || (FNext && GoesAfter(FNext))) {
    TListContainer* c = FList->Container();
    c->Remove(this);
    c->Insert(this);
  }
}

void TListItem::Paint(QPainter&, const QRect&) {}

// The base item matches any text, so a quick filter never hides it.
bool TListItem::MatchesFilter(const QString&) const {
  return true;
}

// False means the press was not taken; mousePressEvent then goes on to focus and selection.
bool TListItem::ChildMousePress(const QPoint&, Qt::MouseButton) {
  return false;
}

void TListItem::ChildMouseMove(const QPoint&, bool) {}

QString TListItem::AccessibleName() const {
  return QString();
}

// Ignored while the item is not listed, because Bounds would have no layout to read.
void TListItem::Invalidate() {
  if (FInList && FList) FList->ItemInvalidated(this);
}

// A proxy deletes only the items still in it. MergeBatch nulls and clears what it takes, so this
// frees only batches that were never merged, such as ones dropped for a stale generation.
TListItemsProxy::~TListItemsProxy() {
  for (TListItem* i : Items) delete i;
}

// ---------------------------------------------------------------------------------------------
// TListContainer

TListContainer::TListContainer(TBaseListControl* control) : FControl(control) {}

// DeleteAll removes each item before deleting it, so the item's destructor sees FInList false and
// does not call back into the control.
TListContainer::~TListContainer() {
  DeleteAll();
}

// Walks one link per step from an item whose index is known, so the cost is the distance between
// the two indices. The caller must keep `index` inside the list, or the walk runs off a null link.
TListItem* TListContainer::ItemAtIndex(int index, TListItem* from, int fromIndex) const {
  while (fromIndex < index) from = from->FNext, ++fromIndex;
  while (fromIndex > index) from = from->FPrev, --fromIndex;
  return from;
}

// Keeps the invariant that no item goes after its successor. The item is appended if it goes after
// the last item, and prepended if it does not go after the first. Otherwise a binary search places
// it after the last item it goes after, so a new item lands before existing ones it ties with.
void TListContainer::Insert(TListItem* item) {
  item->FInList = true;
  item->FNext = item->FPrev = nullptr;
  // FCount is bumped before the search, so the old last item sits at index FCount - 2, which is
  // where hi starts.
  ++FCount;
  FLayoutDirty = true;
  if (!FFirst) {
    FFirst = FLast = item;
    return;
  }
  TListItem* after = nullptr;  // insert after this one; none: first
  if (item->GoesAfter(FLast)) {
    after = FLast;
  } else if (item->GoesAfter(FFirst)) {
    // The item goes after the child at lo and not after the child at hi.
    int lo = 0, hi = FCount - 2;
    TListItem* loItem = FFirst;
    TListItem* hiItem = FLast;
    // Example: serials 1,2,4,6,8 and a new 5 give lo 0, hi 4. mid 2 (serial 4) goes before 5, so
    // lo becomes 2. mid 3 (serial 6) does not, so hi becomes 3. The loop stops and 5 is linked
    // after 4. Each probe is walked from the nearer of loItem and hiItem.
    while (hi - lo > 1) {
      const int mid = (lo + hi) / 2;
      TListItem* m = mid - lo <= hi - mid ? ItemAtIndex(mid, loItem, lo) : ItemAtIndex(mid, hiItem, hi);
      if (item->GoesAfter(m)) {
        lo = mid;
        loItem = m;
      } else {
        hi = mid;
        hiItem = m;
      }
    }
    after = loItem;
  }
  // No `after` means the item goes after none of the listed items, not even the first, so it
  // becomes the new head.
  if (!after) {
    item->FNext = FFirst;
    FFirst->FPrev = item;
    FFirst = item;
  } else {
    item->FPrev = after;
    item->FNext = after->FNext;
    if (after->FNext)
      after->FNext->FPrev = item;
    else
      FLast = item;
    after->FNext = item;
  }
}

namespace {
// `a` goes before `b` in the list's order.
bool GoesBefore(const TListItem* a, const TListItem* b) {
  // Turns GoesAfter into a less-than for stable_sort and merge, which need it to be a strict weak
  // ordering.
  return b->GoesAfter(a);
}
}  // namespace

// Rebuilds every link, the ends and the count from the given order. FInList is left alone, so
// callers must already have set it. An empty vector leaves the list empty.
void TListContainer::Relink(const std::vector<TListItem*>& order) {
  TListItem* prev = nullptr;
  for (TListItem* i : order) {
    i->FPrev = prev;
    i->FNext = nullptr;
    if (prev) prev->FNext = i;
    prev = i;
  }
  FFirst = order.empty() ? nullptr : order.front();
  FLast = prev;
  FCount = static_cast<int>(order.size());
  FLayoutDirty = true;
}

// Batch form of Insert: one sort of the new items plus one linear merge, instead of a binary
// search and link walk per item. It gives the same order repeated Insert calls would. The merge
// needs the listed items to be sorted already, which Insert, Sort and Relink maintain.
void TListContainer::InsertMany(const std::vector<TListItem*>& items) {
  if (items.size() < 2) {
    for (TListItem* i : items) Insert(i);
    return;
  }
  // One at a time, an item goes before the items it does not go after; so among items that go
  // neither after nor before each other the later one comes first, and a new one before a listed one.
  std::vector<TListItem*> added(items.rbegin(), items.rend());
  std::stable_sort(added.begin(), added.end(), GoesBefore);
  std::vector<TListItem*> listed;
  listed.reserve(FCount);
  for (TListItem* i = FFirst; i; i = i->FNext) listed.push_back(i);
  std::vector<TListItem*> merged;
  merged.reserve(listed.size() + added.size());
  // On ties std::merge takes from the first range first, so passing `added` first places new items
  // ahead of listed items they tie with.
  std::merge(added.begin(), added.end(), listed.begin(), listed.end(), std::back_inserter(merged), GoesBefore);
  // Relink does not set FInList. Items from AddItems already have it set, and this covers those
  // coming from MergeBatch.
  for (TListItem* i : added) i->FInList = true;
  Relink(merged);
}

// First checks in one pass whether any item goes before its predecessor. If none does, it returns
// false without relinking or dirtying the layout. Otherwise it stable-sorts, keeping tied items in
// their current order, and returns true.
bool TListContainer::Sort() {
  bool sorted = true;
  for (TListItem* i = FFirst; i && i->FNext && sorted; i = i->FNext) sorted = !GoesBefore(i->FNext, i);
  if (sorted) return false;
  std::vector<TListItem*> order;
  order.reserve(FCount);
  for (TListItem* i = FFirst; i; i = i->FNext) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), GoesBefore);
  Relink(order);
  return true;
}

// Only unlinks. The caller owns the item, and also its focus, hot, anchor and key map state, which
// TBaseListControl::RemoveItem handles.
void TListContainer::Remove(TListItem* item) {
  if (!item->FInList) return;
  if (item->FPrev)
    item->FPrev->FNext = item->FNext;
  else
    FFirst = item->FNext;
  if (item->FNext)
    item->FNext->FPrev = item->FPrev;
  else
    FLast = item->FPrev;
  item->FNext = item->FPrev = nullptr;
  item->FInList = false;
  --FCount;
  FLayoutDirty = true;
}

// Resets the scroll position but not the control's focus, anchor or key map pointers; Clear nulls
// those before calling this.
void TListContainer::DeleteAll() {
  while (TListItem* i = FFirst) {
    Remove(i);
    delete i;
  }
  FScrollPos = 0;
}

// Any number of calls before the posted event is handled cost one event. event() clears
// FBoundsPosted and then refreshes the scroll bar, so it catches up with all of them at once.
void TListContainer::UpdateBounds() {
  FLayoutDirty = true;
  FControl->update();
  if (FBoundsPosted) return;  // one pending layout message is enough
  FBoundsPosted = true;
  QCoreApplication::postEvent(FControl, new QEvent(kUpdateBoundsEvent));
}

// Inside the border, minus the scroll bar's width when the content is taller than the control. It
// reads FContentHeight from the last layout rather than calling EnsureLayout, because EnsureLayout
// itself calls this.
QRect TListContainer::ClientRect() const {
  QRect r = FControl->rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
  if (FControl->FScrollBar && FContentHeight > r.height())
    r.setRight(r.right() - FControl->FScrollBar->sizeHint().width());
  return r;
}

// Recomputes every item's top, its index among visible items and the visible vector in one pass,
// but only when something marked the layout dirty. Accessors that read positions call this first.
void TListContainer::EnsureLayout() {
  if (!FLayoutDirty) return;
  FLayoutDirty = false;
  // The first item in view keeps its place on the screen while the items above it change. The
  // places are those of the last layout: after a re-sort the first item in view is the one that was
  // highest on the screen, wherever it is in the list now; items added since were not on it.
  TListItem* anchor = nullptr;
  int anchorOffset = 0;
  // Only needed when scrolled. It picks, among items visible in the last layout whose bottom was
  // below the scroll position, the one with the smallest old top, and records how far it sat from
  // the view's top.
  for (TListItem* i = FFirst; i && FScrollPos > 0; i = i->FNext) {
    if (i->FVisible && i->FInList && i->FVisIndex >= 0 && i->FTop + i->FHeight > FScrollPos &&
        (!anchor || i->FTop < anchor->FTop)) {
      anchor = i;
      anchorOffset = i->FTop - FScrollPos;
    }
  }
  int y = 0;
  FVisible.clear();
  for (TListItem* i = FFirst; i; i = i->FNext) {
    i->FTop = y;
    i->FVisIndex = -1;
    if (!i->FVisible) continue;
    y += i->FHeight;
    i->FVisIndex = static_cast<int>(FVisible.size());
    FVisible.push_back(i);
  }
  FContentHeight = y;
  const int clientHeight = ClientRect().height();
  // Example: with BottomAlign on, a 200-pixel client and 75 pixels of items, the items start 125
  // pixels down, so the list fills from the bottom.
  FAlignOffset = FControl->BottomAlign() && y < clientHeight ? clientHeight - y : 0;
  // Example: an anchor at old top 100 with scroll 90 sits 10 pixels into the view. If 50 pixels
  // are inserted above it, its new top is 150 and the scroll becomes 140, so it stays put on
  // screen. The clamp then keeps the scroll within [0, content minus client].
  if (anchor) FScrollPos = anchor->FTop - anchorOffset;
  FScrollPos = std::clamp(FScrollPos, 0, std::max(0, y - clientHeight));
}

int TListContainer::ContentHeight() {
  EnsureLayout();
  return FContentHeight;
}

// Zero whenever the content fits in the client area; wheelEvent uses that to decline scrolling.
int TListContainer::MaxScroll() {
  EnsureLayout();
  return std::max(0, FContentHeight - ClientRect().height());
}

// The scroll bar is set only when it differs. Its valueChanged signal calls back here with the
// same value and returns at the equality check, which ends the round trip.
void TListContainer::SetScrollPos(int pos) {
  pos = std::clamp(pos, 0, MaxScroll());
  if (pos == FScrollPos) return;
  FScrollPos = pos;
  FControl->update();
  if (FControl->FScrollBar && FControl->FScrollBar->value() != pos) FControl->FScrollBar->setValue(pos);
}

// Scrolls as little as needed: an item above the view moves to the top, and one below it moves to
// the bottom. Example: a 100-pixel view at scroll 0 and an item at top 120 with height 25 give
// scroll 45.
void TListContainer::ScrollIntoView(TListItem* item) {
  if (!item || !item->FInList || !item->FVisible) return;
  EnsureLayout();
  const int h = ClientRect().height();
  // An item taller than the view (a control not laid out at its size yet) shows its top.
  if (item->FTop < FScrollPos || item->FHeight >= h)
    SetScrollPos(item->FTop);
  else if (item->FTop + item->FHeight > FScrollPos + h)
    SetScrollPos(item->FTop + item->FHeight - h);
}

// Client top, plus the bottom-align gap, plus the item's layout top, minus the scroll; the result
// can fall outside the control for items scrolled away.
int TListContainer::ItemTopInControl(const TListItem* item) {
  EnsureLayout();
  return ClientRect().top() + FAlignOffset + item->FTop - FScrollPos;
}

// Points on the border or the scroll bar hit nothing. Points in the bottom-align gap map to a
// negative y, and the scan breaks on the first item. Since tops only grow along the list, the scan
// stops at the first item starting below y.
TListItem* TListContainer::ItemAt(const QPoint& pos) {
  EnsureLayout();
  const QRect client = ClientRect();
  if (!client.contains(pos)) return nullptr;
  const int y = pos.y() - client.top() - FAlignOffset + FScrollPos;
  for (TListItem* i = FFirst; i; i = i->FNext) {
    if (!i->FVisible) continue;
    if (y >= i->FTop && y < i->FTop + i->FHeight) return i;
    if (i->FTop > y) break;
  }
  return nullptr;
}

// The reference stays valid only until the next layout rebuilds the vector.
const std::vector<TListItem*>& TListContainer::Visible() {
  EnsureLayout();
  return FVisible;
}

// Returns the items overlapping the view, in list order. The view's bottom is reduced by the align
// gap, because items are drawn that much lower.
std::vector<TListItem*> TListContainer::ItemsInView() {
  EnsureLayout();
  std::vector<TListItem*> out;
  const int bottom = FScrollPos + ClientRect().height() - FAlignOffset;
  for (TListItem* i = FFirst; i; i = i->FNext) {
    if (!i->FVisible || i->FTop + i->FHeight <= FScrollPos) continue;
    if (i->FTop >= bottom) break;
    out.push_back(i);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// TListLoaderThread

TListLoaderThread::TListLoaderThread(TBaseListControl* control, int delayMs, uint64_t generation,
                                     int priority)
    : FControl(control), FDelay(delayMs), FGeneration(generation), FPriority(priority) {}

namespace {
// Below-normal priorities make the thread nicer; nothing asks for more than normal, and an
// unprivileged process could not have it anyway.
void LowerThisThread(int priority) {
#ifdef __linux__
  // The priority itself indexes this table; priorities at or above tpNormal leave the thread's
  // niceness unchanged.
  static const int kNice[] = {19, 10, 5};
  if (priority >= tpIdle && priority < tpNormal)
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kNice[priority]);
#else
  (void)priority;
#endif
}
}  // namespace

TListLoaderThread::~TListLoaderThread() {
  TerminateSync();
}

// The flag survives until WaitForContinue consumes it, so a Continue that arrives before the
// thread starts waiting is not lost.
void TListLoaderThread::Continue() {
  FContinue = true;
  Wake();
}

// Consumes the flag with exchange and waits in 500-millisecond slices between checks. A true
// result from WaitForWake ends the wait with false. Otherwise it returns false only when the
// thread has been terminated, telling the loading code to stop.
bool TListLoaderThread::WaitForContinue() {
  while (!FContinue.exchange(false))
    if (WaitForWake(500)) return false;
  return !Terminated();
}

// Records its thread id first, since PostItem compares against it. If InitialWait returns true, it
// leaves without posting anything. Exceptions from LoadItems are logged, and loading still ends
// normally with the end mark.
void TListLoaderThread::Execute() {
  FThreadId = std::this_thread::get_id();
  LowerThisThread(FPriority);
  if (InitialWait(FDelay)) return;
  try {
    FControl->LoadItems();
  } catch (const std::exception& e) {
    Log({"TListLoaderThread.Execute:", e.what()}, LOG_ERROR);
  } catch (...) {
    Log({"TListLoaderThread.Execute: unknown exception"}, LOG_ERROR);
  }
  // A terminated loader's control has moved on or is stopping it, so the partial batch is freed
  // here instead of being posted.
  if (Terminated()) {
    FBatch.reset();
    return;
  }
  // The last partial batch goes ahead of the null end mark; posted events arrive in order, so
  // LoaderMessage merges it before finishing.
  if (FBatch) QCoreApplication::postEvent(FControl, new TLoaderEvent(FGeneration, std::move(FBatch)));
  QCoreApplication::postEvent(FControl, new TLoaderEvent(FGeneration, nullptr));
}

// ---------------------------------------------------------------------------------------------
// TBaseListControl

namespace {
// Answers only for TBaseListControl objects and their subclasses; returning null for anything else
// leaves those objects to Qt's other factories.
QAccessibleInterface* ListAccessibleFactory(const QString&, QObject* object) {
  if (auto* list = qobject_cast<TBaseListControl*>(object)) return new TListAccessible(list);
  return nullptr;
}
}  // namespace

TBaseListControl::TBaseListControl(QWidget* parent) : QWidget(parent) {
  // The static's initializer runs once per process, so the factory is installed once however many
  // lists are created.
  static const bool factoryInstalled = (QAccessible::installFactory(ListAccessibleFactory), true);
  (void)factoryInstalled;
  setFocusPolicy(Qt::StrongFocus);
  // Tracking moves without a pressed button lets mouseMoveEvent keep the hot item current.
  setMouseTracking(true);
  // paintEvent fills its whole rectangle with the base colour, so Qt can skip erasing the
  // background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FScrollBar = new QScrollBar(Qt::Vertical, this);
  // Hidden until UpdateScrollBar finds content taller than the control.
  FScrollBar->hide();
  connect(FScrollBar, &QScrollBar::valueChanged, this, [this](int v) { Container()->SetScrollPos(v); });
}

// Clear stops the loader and deletes the items while the container still exists. The container is
// then released before QWidget's destructor tears down the children.
TBaseListControl::~TBaseListControl() {
  Clear();
  FContainer.reset();
}

// Container() calls this once, on first use, to create the container.
std::unique_ptr<TListContainer> TBaseListControl::ContainerClass() {
  return std::make_unique<TListContainer>(this);
}

// Creates the container on first use, even from const members, which is why `this` is cast.
TListContainer* TBaseListControl::Container() const {
  if (!FContainer) {
    auto* self = const_cast<TBaseListControl*>(this);
    self->FContainer = self->ContainerClass();
  }
  return FContainer.get();
}

void TBaseListControl::SetBottomAlign(bool value) {
  FBottomAlign = value;
  Container()->UpdateBounds();
}

// Every item is re-sized through SetHeight. Each change calls HeightsChanged, but the posted
// layout event coalesces them into one.
void TBaseListControl::SetItemHeight(int value) {
  FItemHeight = value;
  for (TListItem* i = Container()->First(); i; i = i->Next())
    i->SetHeight(i->Focused() && !FMultiSelect ? FFocusedItemHeight : FItemHeight);
  Container()->UpdateBounds();
}

// Only the focused item in single-select mode uses this height, so no other item needs updating.
void TBaseListControl::SetFocusedItemHeight(int value) {
  FFocusedItemHeight = value;
  if (FFocused && !FMultiSelect) FFocused->SetHeight(value);
  Container()->UpdateBounds();
}

void TBaseListControl::SetEmptyText(const QString& text) {
  FEmptyText = text;
  UpdateEmptyText();
}

void TBaseListControl::SetNoMatchText(const QString& text) {
  FNoMatchText = text;
  UpdateEmptyText();
}

bool TBaseListControl::EmptyTextShown() const {
  return FEmptyShown;
}

// Key 0 is never stored, so FindItem(0) finds nothing.
TListItem* TBaseListControl::FindItem(uint32_t key) const {
  auto it = FKeyMap.find(key);
  return it == FKeyMap.end() ? nullptr : it->second;
}

std::vector<TListItem*> TBaseListControl::SelectedItems() const {
  std::vector<TListItem*> out;
  for (TListItem* i = Container()->First(); i; i = i->Next())
    if (i->Selected()) out.push_back(i);
  return out;
}

std::vector<TListItem*> TBaseListControl::VisibleItems() const {
  std::vector<TListItem*> out;
  for (TListItem* i = Container()->First(); i; i = i->Next())
    if (i->Visible()) out.push_back(i);
  return out;
}

// --- loading

void TBaseListControl::StartLoader(int delayMs, int priority) {
  // The old loader is stopped first. The incremented generation makes LoaderMessage drop any of
  // its events still in the queue.
  StopLoader();
  FLoader = std::make_unique<TListLoaderThread>(this, delayMs, ++FLoaderGeneration, priority);
  FLoader->Start();
}

void TBaseListControl::StopLoader() {
  if (!FLoader) return;
  FLoader->TerminateSync();
  FLoader.reset();
}

// A control that does not provide LoadItems ends up with an empty load: Execute logs the exception
// and still posts the end mark.
void TBaseListControl::LoadItems() {
  throw std::logic_error("LoadItems method not implemented");
}

// Callable only from the loader thread; anywhere else the item is deleted and false returned.
// Items collect until the batch holds batchSize; then it is posted and the thread blocks until the
// window thread has merged it. Example: with batchSize 100, the first 99 calls return true at once
// and the 100th posts and waits. A null item adds nothing, but it posts a partial batch when
// batchSize is at most the batch's size. False tells the loading code to stop.
bool TBaseListControl::PostItem(TListItem* item, int batchSize) {
  TListLoaderThread* loader = FLoader.get();
  if (!loader || loader->ThreadId() != std::this_thread::get_id()) {
    Log({"TBaseListControl.PostItem: called outside the loader thread"}, LOG_ERROR);
    Q_ASSERT_X(false, "TBaseListControl::PostItem", "called outside the loader thread");
    delete item;
    return false;
  }
  if (loader->Terminated()) {
    delete item;
    return false;
  }
  if (item) {
    if (!loader->FBatch) loader->FBatch = std::make_unique<TListItemsProxy>();
    loader->FBatch->Items.push_back(item);
  }
  if (!loader->FBatch || static_cast<int>(loader->FBatch->Items.size()) < batchSize) return true;
  QCoreApplication::postEvent(this, new TLoaderEvent(loader->Generation(), std::move(loader->FBatch)));
  return loader->WaitForContinue();
}

// Runs on the window thread. Events from a stopped or earlier loader are dropped, and the
// unique_ptr frees their items. A batch is merged and the thread released with Continue. The end
// mark finishes the load, stops the loader and calls ItemsLoaded.
void TBaseListControl::LoaderMessage(uint64_t generation, std::unique_ptr<TListItemsProxy> batch) {
  if (!FLoader || FLoader->Generation() != generation) {
    Log({"Loader thread stopped, dropping items"});
    return;  // the batch goes with it
  }
  if (batch) {
    MergeBatch(std::move(batch));
    FLoader->Continue();
    return;
  }
  Container()->UpdateBounds();
  UpdateEmptyText();
  StopLoader();
  ItemsLoaded();
}

// Fields are written directly because the item is not listed yet, so no relayout or repaint is
// asked for per item. The fresh serial places it after every earlier item in the default order.
void TBaseListControl::PrepareItem(TListItem* item) {
  item->FHeight = FItemHeight;
  item->FSerial = ++FSerial;
  item->FVisible = !AllowQuickFilter || FFilterText.isEmpty() || item->MatchesFilter(FFilterText);
  if (item->Key() != 0) FKeyMap[item->Key()] = item;
}

// Window thread only. An item whose key is already taken is deleted; this includes a second item
// with the same key in this batch, since PrepareItem registers the first.
void TBaseListControl::MergeBatch(std::unique_ptr<TListItemsProxy> batch) {
  Q_ASSERT(QThread::currentThread() == thread());
  std::vector<TListItem*> added;
  added.reserve(batch->Items.size());
  for (TListItem*& item : batch->Items) {
    if (item->Key() != 0 && FKeyMap.count(item->Key())) {
      delete item;  // keys stay unique: the item already listed wins
    } else {
      PrepareItem(item);
      added.push_back(item);
    }
    // Nulling each entry and then clearing the vector keeps the proxy's destructor from deleting
    // items that are now listed.
    item = nullptr;
  }
  batch->Items.clear();
  Container()->InsertMany(added);
  for (TListItem* item : added) TListAccessible::ItemCreated(item);
  if (FFocusFirst) FocusFirstVisible();
  Container()->UpdateBounds();
  UpdateEmptyText();
}

// Takes ownership of the items in the chain. Null and already-listed items are skipped, and an
// item whose key is taken is deleted. If focus is not set to go to the first item and nothing is
// focused, the first visible added item gets focus without scrolling.
void TBaseListControl::AddItems(const std::vector<TListItem*>& chain) {
  Q_ASSERT(QThread::currentThread() == thread());
  TListItem* firstAdded = nullptr;
  std::vector<TListItem*> added;
  added.reserve(chain.size());
  for (TListItem* item : chain) {
    if (!item || item->InList()) continue;
    if (item->Key() != 0 && FKeyMap.count(item->Key())) {
      delete item;
      continue;
    }
    PrepareItem(item);
    item->FInList = true;  // taken: the same item twice in the chain is added once
    added.push_back(item);
    if (!firstAdded && item->Visible()) firstAdded = item;
  }
  Container()->InsertMany(added);
  for (TListItem* item : added) TListAccessible::ItemCreated(item);
  if (FFocusFirst)
    FocusFirstVisible();
  else if (!FFocused && firstAdded)
    SetFocusedItem(firstAdded, false);
  Container()->UpdateBounds();
  UpdateEmptyText();
}

// Does not delete the item; the caller owns it afterwards. Focus moves to the nearest visible,
// enabled item above, else below, else nowhere. The key map entry is erased only if it points at
// this very item. Once the list is empty, focus goes to the first item of the next addition again.
void TBaseListControl::RemoveItem(TListItem* item) {
  if (!item || !item->InList()) return;
  if (item == FFocused) {
    TListItem* to = nullptr;
    for (TListItem* i = item->Prev(); i && !to; i = i->Prev())
      if (i->Visible() && !i->Disabled()) to = i;
    for (TListItem* i = item->Next(); i && !to; i = i->Next())
      if (i->Visible() && !i->Disabled()) to = i;
    SetFocusedItem(to, false);
  }
  if (FHot == item) FHot = nullptr;
  if (FAnchor == item) FAnchor = nullptr;
  Container()->Remove(item);
  if (item->Key() != 0) {
    auto it = FKeyMap.find(item->Key());
    if (it != FKeyMap.end() && it->second == item) FKeyMap.erase(it);
  }
  TListAccessible::ItemGone(item);
  Container()->UpdateBounds();
  if (Container()->Count() == 0) FFocusFirst = true;
  UpdateEmptyText();
}

// The loader is stopped first so that no batch arrives in the middle. Focus, hot and anchor are
// nulled before the items are deleted, because they point into the list.
void TBaseListControl::Clear() {
  StopLoader();
  FFocused = FHot = FAnchor = nullptr;
  FKeyMap.clear();
  if (FContainer) FContainer->DeleteAll();
  FFocusFirst = true;
  FMultiSelect = false;
  if (FContainer) FContainer->UpdateBounds();
  UpdateEmptyText();
}

// May be called from any thread. The item is removed and deleted later on the window thread, and
// only if it is still listed then.
void TBaseListControl::PostRemoveItem(TListItem* item) {
  QCoreApplication::postEvent(this, new TItemEvent(LM_REMOVEITEM, item, 0));
}

void TBaseListControl::PostRemoveItemByKey(uint32_t key) {
  QCoreApplication::postEvent(this, new TItemEvent(LM_REMOVEITEMBYKEY, nullptr, key));
}

// --- focus and selection

void TBaseListControl::SetFocusedItem(TListItem* item, bool scrollIntoView) {
  // An unlisted item counts as none. FFocused is set before the old and new items' SetFocused
  // calls, so anything those trigger already sees the new focus.
  if (item && !item->InList()) item = nullptr;
  if (item != FFocused) {
    TListItem* old = FFocused;
    FFocused = item;
    if (old) old->SetFocused(false);
    if (item) item->SetFocused(true);
    FocusChanged();
    ReportFocus(item);
  }
  if (item && scrollIntoView) Container()->ScrollIntoView(item);
  // Selection changes are held back while the left button is down, and mouseReleaseEvent reports
  // them. While focus is still automatic, the dirty flag is cleared without a notification.
  if (FSelectionDirty && !(QApplication::mouseButtons() & Qt::LeftButton)) {
    FSelectionDirty = false;
    if (!FFocusFirst) SelectionChanged();
  }
}

// Unlike NeighbourVisible, this does not skip disabled items.
void TBaseListControl::FocusFirstVisible() {
  TListItem* first = Container()->First();
  while (first && !first->Visible()) first = first->Next();
  if (first && first != FFocused) SetFocusedItem(first, false);
}

void TBaseListControl::FocusChanged() {
  if (OnFocusChanged) OnFocusChanged(this);
}

void TBaseListControl::SelectionChanged() {
  if (OnSelectionChanged) OnSelectionChanged(this);
}

void TBaseListControl::ContextMenuAt(const QPoint&, TListItem*) {}

// Selects the visible items from `from` to `to` inclusive and deselects every other item, in one
// pass over the list. A missing or unlisted `from` falls back to the focused item, then to `to`.
// Example: in A B C D, from C to A, the forward walk from C misses A, so A to C is selected and D
// is cleared.
void TBaseListControl::SelectRange(TListItem* from, TListItem* to) {
  if (!from || !from->InList()) from = FFocused ? FFocused : to;
  // Which comes first: walk from `from` forward looking for `to`.
  bool forward = false;
  for (TListItem* i = from; i; i = i->Next())
    if (i == to) {
      forward = true;
      break;
    }
  TListItem* a = forward ? from : to;
  TListItem* b = forward ? to : from;
  bool inRange = false;
  for (TListItem* i = Container()->First(); i; i = i->Next()) {
    if (i == a) inRange = true;
    i->SetSelected(inRange && i->Visible());
    if (i == b) inRange = false;
  }
}

// Any move makes focus explicit. With `extend`, the anchor defaults to the focused item and a
// range is selected from it; the first real range switches to multi-select, where the focused item
// drops to the normal height. Without it, multi-select is left and the target becomes both the
// focus and the new anchor. A null target changes nothing beyond the flag.
void TBaseListControl::MoveFocus(TListItem* target, bool extend) {
  FFocusFirst = false;
  if (!target) return;
  if (extend) {
    if (!FAnchor || !FAnchor->InList()) FAnchor = FFocused ? FFocused : target;
    if (!FMultiSelect && FAnchor != target) {
      FMultiSelect = true;
      if (FFocused) FFocused->SetHeight(FItemHeight);
    }
    SelectRange(FAnchor, target);
    // The anchor is held across SetFocusedItem and put back, so the next Shift move extends from
    // the same start.
    TListItem* anchor = FAnchor;
    SetFocusedItem(target);
    FAnchor = anchor;
    return;
  }
  if (FMultiSelect) {
    // Back to a single selection: the focused item alone, at the focused height again.
    FMultiSelect = false;
    for (TListItem* i = Container()->First(); i; i = i->Next())
      if (i != FFocused) i->SetSelected(false);
    if (FFocused) FFocused->SetFocused(true);
  }
  SetFocusedItem(target);
  FAnchor = target;
}

// With no starting item, this returns the first or last visible, enabled item. Otherwise it counts
// `steps` such items in the given direction and stops at the list's end, keeping the last one
// reached. Example: asking for 3 steps with only 2 usable items below returns the second; with
// none it returns `from` itself.
TListItem* TBaseListControl::NeighbourVisible(TListItem* from, bool forward, int steps) const {
  auto usable = [](TListItem* i) { return i->Visible() && !i->Disabled(); };
  if (!from) {
    TListItem* i = forward ? Container()->First() : Container()->Last();
    while (i && !usable(i)) i = forward ? i->Next() : i->Prev();
    return i;
  }
  TListItem* result = from;
  for (TListItem* i = forward ? from->Next() : from->Prev(); i && steps > 0;
       i = forward ? i->Next() : i->Prev()) {
    if (!usable(i)) continue;
    result = i;
    --steps;
  }
  return result;
}

void TBaseListControl::HeightsChanged() {
  Container()->UpdateBounds();
}

// While the layout is dirty, item bounds are stale, so the whole control is repainted; otherwise
// only the item's rectangle is, if it shows. The accessibility event goes through ItemInterface,
// which registers the item's interface if it has none yet.
void TBaseListControl::ItemInvalidated(TListItem* item) {
  TListContainer* c = Container();
  if (c->FLayoutDirty) {
    update();
  } else if (item->Visible()) {
    const QRect r = item->Bounds();
    if (r.intersects(rect())) update(r);
  }
  if (QAccessible::isActive()) {
    if (QAccessibleInterface* iface = TListAccessible::ItemInterface(item)) {
      QAccessibleEvent ev(iface, QAccessible::DescriptionChanged);
      QAccessible::updateAccessibility(&ev);
    }
  }
}

// Only sent when an assistive client is active, and never for a cleared focus.
void TBaseListControl::ReportFocus(TListItem* item) {
  if (!item || !QAccessible::isActive()) return;
  if (QAccessibleInterface* iface = TListAccessible::ItemInterface(item)) {
    QAccessibleEvent ev(iface, QAccessible::Focus);
    QAccessible::updateAccessibility(&ev);
  }
}

// --- refresh and filter

void TBaseListControl::RefreshAll() {
  // At most one refresh is pending at a time. If enough time has passed since the last flush, it
  // runs on the next event loop pass; otherwise a single-shot timer waits out the rest. Example:
  // 10 ms after the last flush, the timer is set to 6 ms, rounded up so it never fires early.
  if (FRefreshPending) return;
  FRefreshPending = true;
  // A burst of changes (agents logging in by the hundred) re-sorts once per frame, not per change.
  const auto since = std::chrono::steady_clock::now() - FLastRefresh;
  if (since >= kRefreshInterval) {
    QCoreApplication::postEvent(this, new QEvent(kRefreshEvent));
    return;
  }
  if (!FRefreshTimer) {
    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setSingleShot(true);
    connect(FRefreshTimer, &QTimer::timeout, this, &TBaseListControl::FlushRefresh);
  }
  FRefreshTimer->start(static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(kRefreshInterval - since).count()));
}

// The pending check lets the posted event and the timer each arrive without a second run. The
// snapshot of the old order serves both the visibility pass and the reorder check below. An
// exception from one item's UpdateVisible is logged, and the other items still update.
void TBaseListControl::FlushRefresh() {
  if (!FRefreshPending) return;
  FRefreshPending = false;
  if (FRefreshTimer) FRefreshTimer->stop();
  FLastRefresh = std::chrono::steady_clock::now();
  std::vector<TListItem*> items;
  items.reserve(Container()->Count());
  for (TListItem* i = Container()->First(); i; i = i->Next()) items.push_back(i);
  for (TListItem* i : items) {
    try {
      i->UpdateVisible();
    } catch (const std::exception& e) {
      Log({"TBaseListControl.RefreshAll:", e.what()}, LOG_ERROR);
    }
  }
  // One stable sort: the order that moving each out-of-place item in turn gives, without a search
  // through the list per item.
  try {
    Container()->Sort();
  } catch (const std::exception& e) {
    Log({"TBaseListControl.RefreshAll:", e.what()}, LOG_ERROR);
  }
  if (QAccessible::isActive()) {
    bool moved = false;
    std::size_t n = 0;
    // Compares the new order with the snapshot, position by position, and stops at the first
    // difference; only then are clients told the children were reordered.
    for (TListItem* i = Container()->First(); i && !moved; i = i->Next(), ++n)
      moved = n >= items.size() || items[n] != i;
    if (moved) {
      QAccessibleEvent ev(this, QAccessible::ObjectReorder);
      QAccessible::updateAccessibility(&ev);
    }
  }
  // A focused item that the filter now hides hands focus to the next usable item, else the
  // previous one. NeighbourVisible returns its argument when neither exists, and then focus is
  // cleared.
  if (FFocused && !FFocused->Visible()) {
    TListItem* to = NeighbourVisible(FFocused, true, 1);
    if (to == FFocused) to = NeighbourVisible(FFocused, false, 1);
    SetFocusedItem(to != FFocused && to && to->Visible() ? to : nullptr, false);
  }
  if (FFocusFirst) FocusFirstVisible();
  Container()->UpdateBounds();
  UpdateEmptyText();
  update();
}

// Writes FVisible directly and asks for one layout at the end instead of one per item. It does not
// check AllowQuickFilter itself; SetFilterText calls it only when that is set.
void TBaseListControl::ApplyFilter() {
  for (TListItem* i = Container()->First(); i; i = i->Next())
    i->FVisible = FFilterText.isEmpty() || i->MatchesFilter(FFilterText);
  if (!FFocused || !FFocused->Visible()) {
    TListItem* first = NeighbourVisible(nullptr, true, 0);
    SetFocusedItem(first, true);
  }
  Container()->UpdateBounds();
  UpdateEmptyText();
}

// With a quick filter, text that would hide every item of a non-empty list is rejected with a beep
// and the old filter restored. Without one, the text drives a search for the first visible match
// from the focused item on, wrapping once, and is kept only if something matches. So typed text
// only grows while it still finds items. OnFilterClear fires when the text goes from non-empty to
// empty.
void TBaseListControl::SetFilterText(const QString& text) {
  const QString old = FFilterText;
  FFilterText = text;
  if (!text.isEmpty()) FFocusFirst = false;
  if (AllowQuickFilter) {
    ApplyFilter();
    if (!text.isEmpty() && !NeighbourVisible(nullptr, true, 0) && Container()->Count() > 0) {
      FFilterText = old;
      QApplication::beep();
      ApplyFilter();
    }
  } else if (!text.isEmpty()) {
    // Search from the focused item on, wrapping once.
    TListItem* start = FFocused ? FFocused : Container()->First();
    TListItem* found = nullptr;
    for (TListItem* i = start; i && !found; i = i->Next())
      if (i->Visible() && i->MatchesFilter(text)) found = i;
    for (TListItem* i = Container()->First(); i && i != start && !found; i = i->Next())
      if (i->Visible() && i->MatchesFilter(text)) found = i;
    if (found)
      SetFocusedItem(found);
    else
      FFilterText = old;
  }
  if (FFilterText.isEmpty() && !old.isEmpty() && OnFilterClear) OnFilterClear(this);
  UpdateEmptyText();
}

// The empty text shows when there is no filter, the no-match text when there is one, and neither
// when that text is empty or any item is visible. It repaints only when the answer changes.
void TBaseListControl::UpdateEmptyText() {
  bool anyVisible = false;
  for (TListItem* i = Container()->First(); i && !anyVisible; i = i->Next()) anyVisible = i->Visible();
  const bool shown = !anyVisible && ((FFilterText.isEmpty() && !FEmptyText.isEmpty()) ||
                                     (!FFilterText.isEmpty() && !FNoMatchText.isEmpty()));
  if (shown != FEmptyShown) {
    FEmptyShown = shown;
    update();
  }
}

// Lays the bar along the right edge inside the border, with a range of the scroll limit, a page of
// the client height and a step of one normal item. Hiding it also scrolls back to the top.
void TBaseListControl::UpdateScrollBar() {
  TListContainer* c = Container();
  c->EnsureLayout();
  const QRect inner = rect().adjusted(kBorder, kBorder, -kBorder, -kBorder);
  const bool needed = c->FContentHeight > inner.height();
  const int w = FScrollBar->sizeHint().width();
  FScrollBar->setGeometry(inner.right() - w + 1, inner.top(), w, inner.height());
  FScrollBar->setRange(0, c->MaxScroll());
  FScrollBar->setPageStep(std::max(1, c->ClientRect().height()));
  FScrollBar->setSingleStep(FItemHeight);
  FScrollBar->setValue(c->FScrollPos);
  if (FScrollBar->isVisible() != needed) {
    FScrollBar->setVisible(needed);
    if (!needed) c->SetScrollPos(0);
  }
}

void TBaseListControl::LayoutControl() {
  Container()->UpdateBounds();
  UpdateScrollBar();
}

// --- Qt events

bool TBaseListControl::event(QEvent* e) {
  switch (static_cast<int>(e->type())) {
    case kLoaderEvent: {
      auto* le = static_cast<TLoaderEvent*>(e);
      LoaderMessage(le->Generation, std::move(le->Batch));
      return true;
    }
    case kUpdateBoundsEvent:
      // The flag is cleared before the work, so an UpdateBounds from now on posts a fresh event.
      Container()->FBoundsPosted = false;
      UpdateScrollBar();
      return true;
    case kRefreshEvent:
      FlushRefresh();
      return true;
    case kItemEvent: {
      auto* ie = static_cast<TItemEvent*>(e);
      // The item is looked up or taken from the event and checked against the list before use. A
      // removed item is then deleted here, since RemoveItem leaves ownership with the caller.
      TListItem* item = ie->Message == LM_REMOVEITEMBYKEY ? FindItem(ie->Key) : ie->Item;
      if (!item || !Contains(Container(), item)) return true;
      if (ie->Message == LM_SETFOCUSEDITEM) {
        SetFocusedItem(item);
      } else {
        RemoveItem(item);
        delete item;
      }
      return true;
    }
    case QEvent::ToolTip: {
      auto* he = static_cast<QHelpEvent*>(e);
      TListItem* item = Container()->ItemAt(he->pos());
      // An item's own hint wins; otherwise the widget's tooltip shows, and with neither any shown
      // tip is hidden.
      const QString hint = item && !item->Hint().isEmpty() ? item->Hint() : toolTip();
      if (hint.isEmpty())
        QToolTip::hideText();
      else
        QToolTip::showText(he->globalPos(), hint, this);
      return true;
    }
    default:
      return QWidget::event(e);
  }
}

// Paints only the items in view that meet the dirty rectangle, clipped to the client area. Each
// item is bracketed by save and restore so changes to the painter state do not carry into the next
// item. The overlay and the frame are drawn last, outside that clip.
void TBaseListControl::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(e->rect(), palette().color(QPalette::Base));
  TListContainer* c = Container();
  const QRect client = c->ClientRect();
  p.save();
  p.setClipRect(client.intersected(e->rect()));
  for (TListItem* item : c->ItemsInView()) {
    const QRect r = item->Bounds();
    if (!r.intersects(e->rect())) continue;
    p.save();
    item->Paint(p, r);
    p.restore();
  }
  p.restore();
  PaintOverlay(p);
  p.setPen(kBorderColor);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Any "%s" in the chosen text is replaced by the current filter text.
void TBaseListControl::PaintOverlay(QPainter& canvas) {
  if (!FEmptyShown) return;
  QString text = FFilterText.isEmpty() ? FEmptyText : FNoMatchText;
  text.replace(QStringLiteral("%s"), FFilterText);
  canvas.setPen(QColor(128, 128, 128));
  canvas.drawText(Container()->ClientRect().adjusted(5, 10, -5, -5),
                  Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
}

void TBaseListControl::resizeEvent(QResizeEvent*) {
  LayoutControl();
}

// The item gets the first chance at the press, in coordinates relative to its top-left corner.
// Ctrl+left toggles the item and switches to multi-select; Shift+left extends the range from the
// anchor; a right press on a selected item in multi-select leaves the selection alone. Any other
// left or right press makes a single selection. A right press then opens the context menu.
void TBaseListControl::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  TListItem* item = Container()->ItemAt(pos);
  if (item && item->ChildMousePress(pos - item->Bounds().topLeft(), e->button())) return;
  // Keyboard focus is taken only while the window is active.
  if (window()->isActiveWindow()) setFocus(Qt::MouseFocusReason);
  if (item && (e->button() == Qt::LeftButton || e->button() == Qt::RightButton)) {
    FFocusFirst = false;
    const auto mods = e->modifiers();
    if (e->button() == Qt::LeftButton && (mods & Qt::ControlModifier)) {
      if (!FMultiSelect) {
        FMultiSelect = true;
        if (FFocused) FFocused->SetHeight(FItemHeight);
      }
      item->SetSelected(!item->Selected());
      TListItem* anchor = item;
      SetFocusedItem(item);
      FAnchor = anchor;
    } else if (e->button() == Qt::LeftButton && (mods & Qt::ShiftModifier)) {
      MoveFocus(item, true);
    } else if (!(e->button() == Qt::RightButton && item->Selected() && FMultiSelect)) {
      MoveFocus(item, false);
    }
  }
  if (e->button() == Qt::RightButton) ContextMenuAt(e->globalPosition().toPoint(), item);
}

// Delivers the selection change that SetFocusedItem held back while the left button was down.
void TBaseListControl::mouseReleaseEvent(QMouseEvent*) {
  if (FSelectionDirty) {
    FSelectionDirty = false;
    if (!FFocusFirst) SelectionChanged();
  }
}

// The item losing hot status gets one last move call with `false`, so it can drop any hover state.
void TBaseListControl::SetHot(TListItem* item) {
  if (FHot == item) return;
  if (FHot) FHot->ChildMouseMove(QPoint(), false);
  FHot = item;
}

void TBaseListControl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  TListItem* item = Container()->ItemAt(pos);
  SetHot(item);
  if (item) item->ChildMouseMove(pos - item->Bounds().topLeft(), true);
}

void TBaseListControl::leaveEvent(QEvent*) {
  SetHot(nullptr);
}

void TBaseListControl::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit DoubleClicked();
}

// Each wheel unit moves a quarter pixel; a standard 120-unit notch scrolls 30 pixels. When nothing
// can scroll, the event is left unaccepted for the parent.
void TBaseListControl::wheelEvent(QWheelEvent* e) {
  TListContainer* c = Container();
  if (c->MaxScroll() == 0) return;
  c->SetScrollPos(c->ScrollPos() - e->angleDelta().y() / 4);
  e->accept();
}

void TBaseListControl::contextMenuEvent(QContextMenuEvent* e) {
  // Mouse-driven menus were already opened by mousePressEvent on the right button; only keyboard
  // requests get here.
  if (e->reason() == QContextMenuEvent::Mouse) return;  // the right press already asked
  // The menu opens at the focused item's centre when it shows, otherwise at the control's centre.
  QPoint at = mapToGlobal(QPoint(width() / 2, height() / 2));
  if (FFocused && FFocused->Visible()) at = mapToGlobal(FFocused->Bounds().center());
  ContextMenuAt(at, FFocused);
}

void TBaseListControl::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers();
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  // Rows per page at the normal item height, at least one. Example: a 250-pixel client with
  // 25-pixel items pages by 10 items.
  const int page = std::max(1, Container()->ClientRect().height() / std::max(1, FItemHeight));
  switch (e->key()) {
    case Qt::Key_Up:
      MoveFocus(NeighbourVisible(FFocused, false, 1), shift);
      return;
    case Qt::Key_Down:
      MoveFocus(NeighbourVisible(FFocused, true, 1), shift);
      return;
    case Qt::Key_PageUp:
      MoveFocus(NeighbourVisible(FFocused, false, page), shift);
      return;
    case Qt::Key_PageDown:
      MoveFocus(NeighbourVisible(FFocused, true, page), shift);
      return;
    case Qt::Key_Home:
      MoveFocus(NeighbourVisible(nullptr, true, 0), shift);
      return;
    case Qt::Key_End:
      MoveFocus(NeighbourVisible(nullptr, false, 0), shift);
      return;
    case Qt::Key_A:
      if (ctrl) {
        FFocusFirst = false;
        FMultiSelect = true;
        if (FFocused) FFocused->SetHeight(FItemHeight);
        for (TListItem* i = Container()->First(); i; i = i->Next()) i->SetSelected(i->Visible());
        // Select-all reports its change at once instead of waiting for a mouse release.
        if (FSelectionDirty) FSelectionDirty = false, SelectionChanged();
        return;
      }
      break;
    case Qt::Key_Space:
      if (ctrl) {
        FFocusFirst = false;
        // The first Ctrl+Space only switches to multi-select, and later ones toggle the focused
        // item.
        if (!FMultiSelect) {
          FMultiSelect = true;
          if (FFocused) FFocused->SetHeight(FItemHeight);
        } else if (FFocused) {
          FFocused->SetSelected(!FFocused->Selected());
        }
        if (FSelectionDirty) FSelectionDirty = false, SelectionChanged();
        return;
      }
      break;
    case Qt::Key_C:
      if (ctrl) {
        CopyToClipboard();
        return;
      }
      break;
    case Qt::Key_V:
      if (ctrl) {
        PasteFromClipboard();
        return;
      }
      break;
    case Qt::Key_Insert:
      if (ctrl) CopyToClipboard();
      if (shift) PasteFromClipboard();
      return;
    case Qt::Key_Backspace:
      if (!FFilterText.isEmpty()) SetFilterText(FFilterText.left(FFilterText.size() - 1));
      return;
    case Qt::Key_Escape:
      if (!FFilterText.isEmpty()) {
        SetFilterText(QString());
        return;
      }
      break;
    default:
      break;
  }
  // Other printable text, typed without Ctrl, is appended to the filter. A space with no filter
  // yet is ignored, so it cannot start one.
  const QString typed = e->text();
  if (!ctrl && !typed.isEmpty() && typed.at(0).isPrint()) {
    if (typed == QStringLiteral(" ") && FFilterText.isEmpty()) return;
    SetFilterText(FFilterText + typed);
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------
// Accessibility

namespace {

// A pressable piece of an item (its menu button) or of the control (a link).
class TPieceAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // FItem is nulled by ItemGone when the item goes, so every member checks it before use.
  TPieceAccessible(TListItem* item, int index) : FItem(item), FIndex(index) {}
  bool isValid() const override { return FItem != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FItem ? FItem->List()->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return FItem ? TListAccessible::ItemInterface(FItem) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return FItem && t == QAccessible::Name ? FItem->AccessibleChildName(FIndex) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!FItem || !FItem->InList()) return QRect();
    // The item reports the piece's rectangle relative to its own corner; it is moved into control
    // coordinates and then onto the screen.
    const QRect r = FItem->AccessibleChildRect(FIndex).translated(FItem->Bounds().topLeft());
    return QRect(FItem->List()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.disabled = !FItem || !FItem->AccessibleChildEnabled(FIndex);
    s.invisible = !FItem || !FItem->Visible();
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  // Presses only through the named press action, and only while the item says the piece is
  // enabled.
  void doAction(const QString& name) override {
    if (FItem && name == pressAction() && FItem->AccessibleChildEnabled(FIndex))
      FItem->AccessibleChildPress(FIndex);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
  TListItem* FItem;
  const int FIndex;
};

// Accessible face of one list item, created by ItemInterface and registered with Qt. Its item
// pointer is nulled by ItemGone, and it owns the interfaces of the item's pieces.
class TItemAccessible : public QAccessibleInterface {
 public:
  explicit TItemAccessible(TListItem* item) : FItem(item) {}
  ~TItemAccessible() override {
    // The piece interfaces this object registered are deleted with it.
    for (QAccessible::Id id : FPieces) QAccessible::deleteAccessibleInterface(id);
  }
  bool isValid() const override { return FItem != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FItem ? FItem->List()->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return FItem ? QAccessible::queryAccessibleInterface(FItem->List()) : nullptr;
  }
  int childCount() const override { return FItem ? FItem->AccessibleChildCount() : 0; }
  // Piece interfaces are created and registered the first time each index is asked for; an id of 0
  // marks one not yet made.
  QAccessibleInterface* child(int index) const override {
    if (!FItem || index < 0 || index >= childCount()) return nullptr;
    auto* self = const_cast<TItemAccessible*>(this);
    if (static_cast<int>(self->FPieces.size()) <= index) self->FPieces.resize(index + 1, 0);
    if (!self->FPieces[index])
      self->FPieces[index] = QAccessible::registerAccessibleInterface(new TPieceAccessible(FItem, index));
    return QAccessible::accessibleInterface(self->FPieces[index]);
  }
  // Finds only pieces that child() has already created.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (std::size_t i = 0; i < FPieces.size(); ++i)
      if (FPieces[i] && QAccessible::accessibleInterface(FPieces[i]) == child) return static_cast<int>(i);
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    if (!FItem) return QString();
    if (t == QAccessible::Name) return FItem->AccessibleName();
    if (t == QAccessible::Description) return FItem->AccessibleDescription();
    if (t == QAccessible::Help) return FItem->Hint();
    return QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!FItem || !FItem->InList() || !FItem->Visible()) return QRect();
    const QRect r = FItem->Bounds();
    return QRect(FItem->List()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!FItem) {
      s.invalid = true;
      return s;
    }
    s.selectable = true;
    s.focusable = true;
    s.selected = FItem->Selected();
    s.focused = FItem->Focused();
    s.disabled = FItem->Disabled();
    s.multiSelectable = FItem->List()->MultiSelect();
    const QRect r = FItem->InList() ? FItem->Bounds() : QRect();
    // Offscreen when the item's rectangle misses the client area, including when it is unlisted
    // and the rectangle is empty.
    s.offscreen = !r.intersects(FItem->List()->Container()->ClientRect());
    s.invisible = !FItem->Visible();
    return s;
  }
  TListItem* FItem;
  std::vector<QAccessible::Id> FPieces;
};

// One registered interface id per item, shared by all lists, for as long as the item is exposed.
std::unordered_map<const TListItem*, QAccessible::Id>& ItemIds() {
  static std::unordered_map<const TListItem*, QAccessible::Id> ids;
  return ids;
}

}  // namespace

TListAccessible::TListAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::List) {}

TBaseListControl* TListAccessible::List() const {
  return static_cast<TBaseListControl*>(widget());
}

// Returns the item's registered interface, creating and registering it on first request; FExposed
// tells ItemGone there is something to clean up.
QAccessibleInterface* TListAccessible::ItemInterface(TListItem* item) {
  if (!item) return nullptr;
  auto& ids = ItemIds();
  auto it = ids.find(item);
  if (it != ids.end()) return QAccessible::accessibleInterface(it->second);
  auto* iface = new TItemAccessible(item);
  item->FExposed = true;
  ids[item] = QAccessible::registerAccessibleInterface(iface);
  return iface;
}

// Sends ObjectDestroyed while the interface still points at the item, then nulls the item pointer
// in it and in every piece. Anything still holding them then gets empty answers instead of
// touching the item. Deleting the interface also deletes its pieces.
void TListAccessible::ItemGone(TListItem* item) {
  if (!item->FExposed) return;  // also keeps the loader thread, which may drop items, off the map
  item->FExposed = false;
  auto& ids = ItemIds();
  auto it = ids.find(item);
  if (it == ids.end()) return;
  if (auto* iface = static_cast<TItemAccessible*>(QAccessible::accessibleInterface(it->second))) {
    if (QAccessible::isActive() && iface->FItem) {
      QAccessibleEvent ev(iface, QAccessible::ObjectDestroyed);
      QAccessible::updateAccessibility(&ev);
    }
    iface->FItem = nullptr;
    for (QAccessible::Id id : iface->FPieces)
      if (auto* piece = static_cast<TPieceAccessible*>(QAccessible::accessibleInterface(id)))
        piece->FItem = nullptr;
  }
  QAccessible::deleteAccessibleInterface(it->second);
  ids.erase(it);
}

// Nothing is sent, and no interface is created, while no assistive client is active or the item is
// unlisted.
void TListAccessible::ItemCreated(TListItem* item) {
  if (!QAccessible::isActive() || !item->InList()) return;
  QAccessibleEvent ev(ItemInterface(item), QAccessible::ObjectCreated);
  QAccessible::updateAccessibility(&ev);
}

// Only items that already have an interface report state changes, so selection and focus changes
// do not create interfaces.
void TListAccessible::ItemStateChanged(TListItem* item, const QAccessible::State& changed) {
  if (!QAccessible::isActive() || !item->InList() || !item->FExposed) return;
  QAccessibleStateChangeEvent ev(ItemInterface(item), changed);
  QAccessible::updateAccessibility(&ev);
}

// Children are the visible items in list order, followed by the control's extra pieces.
int TListAccessible::childCount() const {
  return static_cast<int>(List()->Container()->Visible().size()) + List()->ExtraAccessibleCount();
}

QAccessibleInterface* TListAccessible::child(int index) const {
  const auto& items = List()->Container()->Visible();
  if (index < 0) return nullptr;
  if (index < static_cast<int>(items.size())) return ItemInterface(items[index]);
  return List()->ExtraAccessible(index - static_cast<int>(items.size()));
}

// An item's index is its FVisIndex from the last layout, and only for an item listed in this list;
// extra pieces follow after the visible items.
int TListAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto& items = List()->Container()->Visible();
  if (child && child->role() == QAccessible::ListItem) {
    const auto* item = static_cast<const TItemAccessible*>(child);
    if (item->FItem && item->FItem->List() == List() && item->FItem->InList() && item->FItem->FVisIndex >= 0)
      return item->FItem->FVisIndex;
    return -1;
  }
  for (int i = 0; i < List()->ExtraAccessibleCount(); ++i)
    if (List()->ExtraAccessible(i) == child) return static_cast<int>(items.size()) + i;
  return -1;
}

// Extra pieces are tried first, in screen coordinates; then the point is mapped into the control
// to find an item.
QAccessibleInterface* TListAccessible::childAt(int x, int y) const {
  TBaseListControl* list = List();
  for (int i = 0; i < list->ExtraAccessibleCount(); ++i)
    if (QAccessibleInterface* c = list->ExtraAccessible(i); c && c->rect().contains(x, y)) return c;
  if (TListItem* item = list->Container()->ItemAt(list->mapFromGlobal(QPoint(x, y))))
    return ItemInterface(item);
  return nullptr;
}

QAccessibleInterface* TListAccessible::focusChild() const {
  TListItem* f = List()->FocusedItem();
  return f ? ItemInterface(f) : nullptr;
}
