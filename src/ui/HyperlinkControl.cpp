/*
 * Hosts a tree of lightweight link elements inside one Qt widget, which lays them out, paints
 * them, hit-tests them and drives them from mouse, keyboard, an animation timer and accessibility.
 * Each parent keeps its children in a doubly linked list ordered by the virtual GoesAfter, and an
 * element finds its control by walking up to its root. Changes made on other threads are marked
 * under a mutex and applied later through a posted event, where ProcessRefresh refreshes every
 * marked element and re-sorts the affected parents once. The control holds hot, pressed,
 * last-clicked and focused elements as raw pointers, and ForgetElement clears them whenever an
 * element leaves the tree. Animated elements register with the control, which runs one timer whose
 * interval divides their periods.
 */
#include "HyperlinkControl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <numeric>

#include "ImageCacheU.h"

// Called from each control's constructor, before the control makes any accessible interface.
void InstallHyperlinkAccessibility();  // AHyperlinkControl.cpp

namespace {
// The refresh posted to the control from other threads.
const QEvent::Type RefreshEventType = QEvent::Type(QEvent::User + 9129);

// A function-local static, so the override exists before its first use and is shared by every
// control; while it is empty, Ticks falls back to its own clock.
THyperlinkControl::TTickSource& TickSource() {
  static THyperlinkControl::TTickSource source;
  return source;
}
}  // namespace

// Decides whether Changed and RefreshAll act at once or post their work to the control's thread.
bool IsWindowThread(const QObject* object) {
  return QThread::currentThread() == object->thread();
}

// ---------------------------------------------------------------------------------------------
// TBaseHyperlink

TBaseHyperlink::TBaseHyperlink() = default;

// An element with a parent unlinks itself through RemoveChild, so the sibling list, the child
// count and the control's bookkeeping stay consistent; a root has no parent and only asks its
// control to forget it.
TBaseHyperlink::~TBaseHyperlink() {
  if (FParent) {
    FParent->RemoveChild(this);
  } else if (THyperlinkControl* c = Control()) {
    c->ForgetElement(this);  // the root itself
  }
}

// Returns the flag's previous state, so callers can use it as an atomic test-and-set. For example,
// with flags 0b0101, clearing 0b0100 returns true and leaves 0b0001. The setters compare the
// result with the requested value to detect no change, and hfTreeChange uses it as a re-entrancy
// guard.
bool TBaseHyperlink::SetFlag(std::uint32_t flag, bool on) {
  const std::uint32_t old = on ? FFlags.fetch_or(flag, std::memory_order_acq_rel)
                               : FFlags.fetch_and(~flag, std::memory_order_acq_rel);
  return (old & flag) != 0;
}

// Both the vacated and the new rectangle are repainted, and only when InvalidatesOnMove allows it;
// the rectangles are in the parent's client coordinates.
void TBaseHyperlink::SetBounds(const QRect& bounds) {
  if (bounds == FBounds) return;
  const QRect old = FBounds;
  if (InvalidatesOnMove()) InvalidateParentRect(old);
  FBounds = bounds;
  if (InvalidatesOnMove()) InvalidateParentRect(FBounds);
}

void TBaseHyperlink::SetVisible(bool visible) {
  // Returns early when the flag already had this value. Otherwise it repaints, then recomputes the
  // hot element and hint, because the pointer may now be over a different element.
  if (SetFlag(hfVisible, visible) == visible) return;
  InvalidateParentRect(FBounds);
  if (THyperlinkControl* c = Control()) {
    c->UpdatePointer();
    c->NotifyAccessible(this, visible ? QAccessible::ObjectShow : QAccessible::ObjectHide);
  }
}

// True only when this element and every ancestor are visible.
bool TBaseHyperlink::ShowingInTree() const {
  for (const TBaseHyperlink* e = this; e; e = e->FParent)
    if (!e->Visible()) return false;
  return true;
}

// Builds the chain that InsertChild takes; it returns next so that calls can be strung together,
// as in a->Chain(b)->Chain(c).
TBaseHyperlink* TBaseHyperlink::Chain(TBaseHyperlink* next) {
  FNext = next;
  if (next) next->FPrev = this;
  return next;
}

// Walks to the topmost ancestor and asks that root. In this base version a parentless element
// answers null, so a root without an override has no control.
THyperlinkControl* TBaseHyperlink::Control() const {
  const TBaseHyperlink* e = this;
  while (e->FParent) e = e->FParent;
  return e == this ? nullptr : e->Control();
}

// The pending mark is cleared before Changed() runs, so a mark set from another thread during the
// call is kept for the next pass.
void TBaseHyperlink::Refresh() {
  SetFlag(hfRefreshPending, false);
  Changed();
  THyperlink* parent = FParent;
  if (!parent) return;
  // Out of place: it does not belong after its previous sibling, or it belongs after its next one
  // and that one does not also belong after it (a predicate that says "after" both ways, like the
  // chain rule for a first child, is a tie and leaves the order alone).
  const bool out = (FPrev && !GoesAfter(FPrev)) || (FNext && GoesAfter(FNext) && !FNext->GoesAfter(this));
  if (!out) return;
  // Within a refresh of many elements the parent sorts its children once, after every marked
  // element ran its Refresh: moving them one by one could leave the list unsorted when many
  // keys changed, and costs a walk per move.
  if (THyperlinkControl* c = Control(); c && c->FBatchRefresh) {
    // Each parent is queued once, however many of its children moved.
    if (std::find(c->FResortParents.begin(), c->FResortParents.end(), parent) == c->FResortParents.end())
      c->FResortParents.push_back(parent);
    return;
  }
  // The move goes through RemoveChild and InsertChild, so the element is detached and attached
  // again, and RemoveChild also drops its descendants from the control's bookkeeping; InsertChild
  // then binary-searches its new place.
  parent->RemoveChild(this);
  parent->InsertChild(this);
}

void TBaseHyperlink::Detached() {
  if (THyperlinkControl* c = Control()) c->ForgetElement(this);
}

void TBaseHyperlink::Paint(QPainter&) {}

// The base rule keeps a chain in its own order. The chain's first element has no previous element,
// so it goes after the current last child, and each later element goes only after its predecessor
// in the chain, which by then is the last child.
bool TBaseHyperlink::GoesAfter(const TBaseHyperlink* other) const {
  return !FPrev || other == FPrev;
}

void TBaseHyperlink::Invalidate() {
  InvalidateParentRect(FBounds);
}

// The rectangle is in the parent's client coordinates and is moved by the parent's ClientOrigin
// into control coordinates; a root uses a zero origin. An empty rectangle, or an element not yet
// under a control, repaints nothing.
void TBaseHyperlink::InvalidateParentRect(const QRect& rect) const {
  if (rect.isEmpty()) return;
  THyperlinkControl* c = Control();
  if (!c) return;
  const QPoint origin = FParent ? FParent->ClientOrigin() : QPoint();
  c->InvalidateRect(rect.translated(origin));
}

// Sums every ancestor's top-left corner minus its scroll offset. Example: a parent at (10,20)
// scrolled by (0,30), under a root whose origin is (0,5), gives (0,5)+(10,20)-(0,30) = (10,-5).
QPoint TBaseHyperlink::ClientOrigin() const {
  const QPoint parentOrigin = FParent ? FParent->ClientOrigin() : QPoint();
  // Only THyperlink has a scroll offset, so other element kinds contribute none.
  const auto* h = dynamic_cast<const THyperlink*>(this);
  return parentOrigin + FBounds.topLeft() - (h ? h->ScrollOffset() : QPoint());
}

QPoint TBaseHyperlink::ClientToControl(const QPoint& point) const {
  return ClientOrigin() + point;
}

// The element's own bounds, moved from the parent's client coordinates into control coordinates.
QRect TBaseHyperlink::ControlRect() const {
  const QPoint origin = FParent ? FParent->ClientOrigin() : QPoint();
  return FBounds.translated(origin);
}

// Only clickable elements are offered to assistive technology by default.
bool TBaseHyperlink::IsAccessible() const {
  return Clickable();
}

// ---------------------------------------------------------------------------------------------
// THyperlink

THyperlink::THyperlink() = default;

// Each child's destructor calls RemoveChild, which moves FLastChild back by one, so this loop ends
// when the list is empty.
THyperlink::~THyperlink() {
  while (FLastChild) delete FLastChild;
}

// hotTracked and pressed are both reported as changed, because the new state may be hot, pressed
// or neither.
void THyperlink::SetState(int state) {
  if (state == FState) return;
  FState = state;
  StateChanged();
  if (THyperlinkControl* c = Control(); c && THyperlinkControl::AccessibleListening() && !c->Destroying() && IsAccessible()) {
    QAccessible::State changes;
    changes.hotTracked = true;
    changes.pressed = true;
    QAccessibleStateChangeEvent ev(QAccessible::accessibleInterface(c->AccessibleIdOf(this)), changes);
    QAccessible::updateAccessibility(&ev);
  }
}

// Takes a chain built with Chain, and inserts and attaches each element separately. Elements
// inserted before a throw stay inserted. hfTreeChange rejects an insertion started from inside
// another tree change of this parent, for example from a GoesAfter override.
void THyperlink::InsertChild(TBaseHyperlink* chain) {
  TBaseHyperlink* e = chain;
  while (e) {
    // Saved before InsertOne, because LinkAfter overwrites the element's FNext.
    TBaseHyperlink* nextInChain = e->FNext;
    if (e->FParent) throw EHyperlinkError("NewLink.fParent = nil");
    if (SetFlag(hfTreeChange, true)) throw EHyperlinkError("Illegal recursive insertion");
    try {
      InsertOne(e);
    } catch (...) {
      // The guard flag is cleared before rethrowing, so the parent still accepts later insertions.
      SetFlag(hfTreeChange, false);
      throw;
    }
    SetFlag(hfTreeChange, false);
    // An element added under a parent that is not yet in a control gets no Attached call here.
    if (THyperlinkControl* c = Control(); c && !c->Destroying()) {
      e->Attached();
      e->Invalidate();
      c->NotifyAccessible(e, QAccessible::ObjectCreated);
    }
    e = nextInChain;
  }
}

// A null "after" puts the element at the front; the neighbours' links and the first/last pointers
// are patched on both sides.
void THyperlink::LinkAfter(TBaseHyperlink* e, TBaseHyperlink* after) {
  e->FParent = this;
  e->FPrev = after;
  e->FNext = after ? after->FNext : FFirstChild;
  if (e->FPrev)
    e->FPrev->FNext = e;
  else
    FFirstChild = e;
  if (e->FNext)
    e->FNext->FPrev = e;
  else
    FLastChild = e;
  ++FChildCount;
}

// Assumes the children are ordered so that the element goes after some prefix of them. The cheap
// checks for an empty list, appending and prepending come before the search.
void THyperlink::InsertOne(TBaseHyperlink* e) {
  // GoesAfter still sees the element's previous element in its chain (the base rule needs it).
  if (!FFirstChild) {
    e->FPrev = nullptr;
    e->FNext = nullptr;
    LinkAfter(e, nullptr);
    return;
  }
  // Appending is tested first, because the base rule sends every chain to the end.
  if (e->GoesAfter(FLastChild)) {
    LinkAfter(e, FLastChild);
    return;
  }
  if (!e->GoesAfter(FFirstChild)) {
    LinkAfter(e, nullptr);
    return;
  }
  // Binary search between a child it goes after (lo) and one it does not (hi); the middle child
  // is reached by walking from the nearer of the two.
  int lo = 0, hi = FChildCount - 1;
  TBaseHyperlink* loNode = FFirstChild;
  TBaseHyperlink* hiNode = FLastChild;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    TBaseHyperlink* m;
    if (mid - lo <= hi - mid) {
      m = loNode;
      for (int i = lo; i < mid; ++i) m = m->FNext;
    } else {
      m = hiNode;
      for (int i = hi; i > mid; --i) m = m->FPrev;
    }
    if (e->GoesAfter(m)) {
      lo = mid;
      loNode = m;
    } else {
      hi = mid;
      hiNode = m;
    }
  }
  LinkAfter(e, loNode);
}

// Copies the list into a vector, sorts it with a stable sort, then rebuilds every link from the
// vector. FChildCount does not change, and ChildrenReordered runs once the guard flag is clear.
void THyperlink::SortChildren() {
  if (FChildCount < 2) return;
  if (SetFlag(hfTreeChange, true)) throw EHyperlinkError("Illegal recursive insertion");
  std::vector<TBaseHyperlink*> children;
  children.reserve(FChildCount);
  for (TBaseHyperlink* ch = FFirstChild; ch; ch = ch->FNext) children.push_back(ch);
  // a before b when b goes after a and a does not go after b; elements that go after each other
  // both ways, or neither way, keep their order.
  std::stable_sort(children.begin(), children.end(), [](const TBaseHyperlink* a, const TBaseHyperlink* b) {
    return !a->GoesAfter(b) && b->GoesAfter(a);
  });
  TBaseHyperlink* prev = nullptr;
  for (TBaseHyperlink* ch : children) {
    ch->FPrev = prev;
    ch->FNext = nullptr;
    if (prev)
      prev->FNext = ch;
    else
      FFirstChild = ch;
    prev = ch;
  }
  FLastChild = prev;
  SetFlag(hfTreeChange, false);
  ChildrenReordered();
}

// Throws unless this is the element's parent. The element is repainted before unlinking, while its
// bounds still map through this parent. Detached runs while FParent is still set, so Control() can
// still find the control.
void THyperlink::RemoveChild(TBaseHyperlink* e) {
  if (!e || e->FParent != this) throw EHyperlinkError("Link.fParent = Self");
  if (SetFlag(hfTreeChange, true)) throw EHyperlinkError("Illegal recursive removal");
  e->Invalidate();
  if (e->FPrev)
    e->FPrev->FNext = e->FNext;
  else
    FFirstChild = e->FNext;
  if (e->FNext)
    e->FNext->FPrev = e->FPrev;
  else
    FLastChild = e->FPrev;
  --FChildCount;
  THyperlinkControl* c = Control();
  // Detached while the element can still find its control.
  if (c && !c->Destroying()) {
    e->Detached();
    // Descendants leave the control's books too.
    if (auto* h = dynamic_cast<THyperlink*>(e)) {
      // An explicit stack instead of recursion, so a deep subtree cannot exhaust the call stack.
      std::vector<TBaseHyperlink*> stack;
      for (TBaseHyperlink* ch = h->FFirstChild; ch; ch = ch->FNext) stack.push_back(ch);
      while (!stack.empty()) {
        TBaseHyperlink* d = stack.back();
        stack.pop_back();
        c->ForgetElement(d);
        if (auto* dh = dynamic_cast<THyperlink*>(d))
          for (TBaseHyperlink* ch = dh->FFirstChild; ch; ch = ch->FNext) stack.push_back(ch);
      }
    }
  }
  // Clearing the links last leaves the element ready to be inserted elsewhere.
  e->FParent = nullptr;
  e->FPrev = nullptr;
  e->FNext = nullptr;
  SetFlag(hfTreeChange, false);
}

// The point is in this element's client coordinates. The search runs from the last child back, so
// the child painted last, on top, wins. With deep, a child whose descendants miss the point is
// returned itself.
TBaseHyperlink* THyperlink::HitTest(const QPoint& point, bool deep) {
  for (TBaseHyperlink* ch = FLastChild; ch; ch = ch->FPrev) {
    if (!ch->Visible() || !ch->FBounds.contains(point)) continue;
    if (deep) {
      if (auto* h = dynamic_cast<THyperlink*>(ch); h && h->FFirstChild) {
        // Example: a child at (40,10) scrolled by (0,25), hit at (50,30), is searched at (10,45).
        const QPoint inner = point - ch->FBounds.topLeft() + h->ScrollOffset();
        if (TBaseHyperlink* d = h->HitTest(inner, true)) return d;
      }
    }
    return ch;
  }
  return nullptr;
}

// Passes the click up toward the root; containers can override this to react first.
void THyperlink::ChildClicked(TBaseHyperlink* child) {
  if (FParent) FParent->ChildClicked(child);
}

// Paints the children from "from" (or the first) through "to" inclusive, in client coordinates
// after the translation. The optional clip intersects any clip already set, and children outside
// the clip are skipped.
void THyperlink::PaintChildren(QPainter& p, TBaseHyperlink* from, TBaseHyperlink* to) {
  if (!FFirstChild) return;
  p.save();
  p.translate(FBounds.topLeft() - ScrollOffset());
  if (HasFlag(hfClipChildren)) p.setClipRect(QRect(ScrollOffset(), FBounds.size()), Qt::IntersectClip);
  // A null rectangle means the painter has no clip, so every visible child is painted.
  const QRect clip = p.hasClipping() ? p.clipBoundingRect().toAlignedRect() : QRect();
  for (TBaseHyperlink* ch = from ? from : FFirstChild; ch; ch = ch->FNext) {
    if (ch->Visible() && (clip.isNull() || clip.intersects(ch->FBounds))) ch->Paint(p);
    if (ch == to) break;
  }
  p.restore();
}

void THyperlink::Paint(QPainter& p) {
  PaintChildren(p);
}

void THyperlink::SetEnabled(bool enabled) {
  if (SetFlag(hfEnabled, enabled) == enabled) return;
  // A disabled element drops any hot or pressed look.
  if (!enabled && FState != hsNormal) SetState(hsNormal);
  Invalidate();
  if (THyperlinkControl* c = Control()) c->UpdatePointer();
}

void THyperlink::SetClickable(bool clickable) {
  if (SetFlag(hfClickable, clickable) == clickable) return;
  // An element that stops being clickable drops any hot or pressed look, and the pointer is
  // re-evaluated so it stops being hot.
  if (!clickable && FState != hsNormal) SetState(hsNormal);
  if (THyperlinkControl* c = Control()) c->UpdatePointer();
}

// Recurses only into THyperlink children; other element kinds have no texts to apply here.
void THyperlink::ApplyTexts() {
  for (TBaseHyperlink* ch = FFirstChild; ch; ch = ch->FNext)
    if (auto* h = dynamic_cast<THyperlink*>(ch)) h->ApplyTexts();
}

QString THyperlink::AccessibleName() const {
  return GetHint();
}

// ---------------------------------------------------------------------------------------------
// Animated elements and containers

TAnimatedHyperlink::TAnimatedHyperlink() = default;

TAnimatedHyperlink::~TAnimatedHyperlink() {
  // Unregisters while the element can still reach its control, so the timer never steps a
  // destroyed element.
  if (THyperlinkControl* c = Control()) c->UnregisterAnimation(this);
}

void TAnimatedHyperlink::SetAnimationPeriod(int ms) {
  // Periods below 1 ms become 1. A running animation re-registers so the shared timer interval is
  // recomputed.
  FPeriod = std::max(1, ms);
  if (FAnimating)
    if (THyperlinkControl* c = Control()) c->RegisterAnimation(this);
}

void TAnimatedHyperlink::StartAnimation() {
  FAnimating = true;
  // Resetting the elapsed time puts the first step one full period after the start.
  FElapsed = 0;
  if (THyperlinkControl* c = Control()) c->RegisterAnimation(this);
}

void TAnimatedHyperlink::StopAnimation() {
  FAnimating = false;
  if (THyperlinkControl* c = Control()) c->UnregisterAnimation(this);
}

void TAnimatedHyperlink::Attached() {
  THyperlink::Attached();
  // A running animation that is re-inserted into a tree resumes ticking.
  if (FAnimating)
    if (THyperlinkControl* c = Control()) c->RegisterAnimation(this);
}

void TAnimatedHyperlink::Detached() {
  if (THyperlinkControl* c = Control()) c->UnregisterAnimation(this);
  THyperlink::Detached();
}

THyperlinkContainer::THyperlinkContainer() {}

void THyperlinkContainer::SetContentHeight(int height) {
  if (height == FContentHeight) return;
  FContentHeight = height;
  // A shorter content height can shrink the range, so the position is clamped again.
  SetScrollPos(FScrollPos);  // back into range
  Invalidate();
}

// Shown only when HasScrollBar is set and the content is taller than the container.
bool THyperlinkContainer::ScrollBarVisible() const {
  return HasScrollBar && FContentHeight > Height();
}

int THyperlinkContainer::ScrollRange() const {
  // Example: content 500 tall in a 200-high container gives a range of 300; with no scroll bar the
  // range is 0.
  return ScrollBarVisible() ? FContentHeight - Height() : 0;
}

// Returns whether the position moved. Example: 350 with a range of 300 becomes 300.
bool THyperlinkContainer::SetScrollPos(int pos) {
  pos = std::clamp(pos, 0, ScrollRange());
  if (pos == FScrollPos) return false;
  FScrollPos = pos;
  Invalidate();
  if (THyperlinkControl* c = Control()) c->UpdatePointer();
  return true;
}

int THyperlinkContainer::ClientWidth() const {
  return Width() - (ScrollBarVisible() ? ScrollBarWidth : 0);
}

void THyperlinkContainer::SetBounds(const QRect& bounds) {
  TAnimatedHyperlink::SetBounds(bounds);
  // A new height changes the scroll range, so the position is clamped again.
  SetScrollPos(FScrollPos);
}

// Children first, then a separator along the bottom edge and a scroll bar along the right edge, in
// the parent's coordinates.
void THyperlinkContainer::Paint(QPainter& p) {
  PaintChildren(p);
  const QRect r = Bounds();
  if (ShowSeparator) {
    p.setPen(SeparatorColor);
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  }
  if (ScrollBarVisible()) {
    const QRect track(r.right() + 1 - ScrollBarWidth, r.top(), ScrollBarWidth, r.height());
    p.fillRect(track, QColor(238, 241, 244));
    // The thumb is proportional to the visible share, but at least 20 high. Example: height 200
    // and content 500 give max(20, 80) = 80. With range 300 and position 150 the thumb sits
    // 120*150/300 = 60 below the track top. The std::max(1, ...) calls keep the divisions away
    // from zero.
    const int thumbH = std::max(20, r.height() * r.height() / std::max(1, FContentHeight));
    const int range = std::max(1, ScrollRange());
    const int thumbY = track.top() + (track.height() - thumbH) * FScrollPos / range;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(168, 178, 190));
    p.drawRoundedRect(QRectF(track.left() + 2, thumbY + 2, ScrollBarWidth - 4, thumbH - 4), 3, 3);
    p.restore();
  }
}

TSlidingContainer::TSlidingContainer() {
  SetAnimationPeriod(30);
}

// Moves a quarter of the distance, then half when a quarter rounds to zero, then one unit. Example
// toward 0: 100 goes to 75; from 3 the quarter is 0 and the half is -1, giving 2; then 1; then 0.
int TSlidingContainer::NextSlideHeight(int current, int target) {
  const int distance = target - current;
  if (distance == 0) return current;
  int step = distance / 4;
  if (step == 0) step = distance / 2;
  if (step == 0) step = distance > 0 ? 1 : -1;
  return current + step;
}

void TSlidingContainer::SlideTo(int height) {
  // Negative targets become 0; the animation starts only if the height has to change.
  FTarget = std::max(0, height);
  if (FTarget != Height()) StartAnimation();
}

// Resizes by one step and lets the parent lay out the siblings again. Returning false on arrival
// makes AnimationTick stop the animation.
bool TSlidingContainer::AnimationStep() {
  const int h = NextSlideHeight(Height(), FTarget);
  SetSize(Width(), h);
  if (THyperlink* p = Parent()) p->ArrangeChildren();
  return h != FTarget;
}

// The root has no parent, so its origin is only its own corner minus its scroll offset.
QPoint TRootContainer::ClientOrigin() const {
  return Bounds().topLeft() - ScrollOffset();
}

TControlHyperlink::TControlHyperlink() {}

bool TControlHyperlink::HasFocus() const {
  const THyperlinkControl* c = Control();
  // The element shows focus only while it is the focused element and the widget itself has
  // keyboard focus.
  return c && c->FocusedElement() == this && c->hasFocus();
}

void TControlHyperlink::PaintFocusRect(QPainter& p, const QRect& rect) const {
  p.save();
  QPen pen(QColor(40, 40, 40), 1, Qt::DotLine);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A stroked rectangle grows by the pen width, so shrinking it by one keeps the dotted outline
  // inside the given rectangle.
  p.drawRect(rect.adjusted(0, 0, -1, -1));
  p.restore();
}

TBitmapHyperlink::TBitmapHyperlink(std::uint32_t image, bool threeFrames) : FThreeFrames(threeFrames) {
  SetFlag(hfClickable, true);
  SetFlag(hfImageButton, true);
  Cursor = Qt::PointingHandCursor;
  SetImage(image);
}

QSize TBitmapHyperlink::ImageSize() const {
  TImageCache& cache = ImageCache();
  const int w = cache.ImageWidth(FImage);
  // Three-frame images hold the frames side by side. Example: 96 wide gives frames 32 wide.
  return QSize(FThreeFrames ? w / 3 : w, cache.ImageHeight(FImage));
}

void TBitmapHyperlink::SetImage(std::uint32_t image) {
  FImage = image;
  const QSize s = ImageSize();
  // The element takes the size of one frame.
  SetSize(s.width(), s.height());
  Invalidate();
}

void TBitmapHyperlink::Paint(QPainter& p) {
  const QRect r = Bounds();
  // The state, clamped to 0..2, picks the frame, and the source x is frame*width. Example: frame 2
  // at width 32 reads from x 64.
  const int frame = FThreeFrames ? std::clamp(State(), 0, 2) : 0;
  // Disabled images are drawn at Opacity*90/255. Example: 255 becomes 90.
  const int op = Enabled() ? Opacity : Opacity * 90 / 255;
  ImageCache().Draw(p, FImage, r.left(), r.top(), r.width(), r.height(), frame * r.width(), 0, r.width(),
                    r.height(), op);
  if (HasFocus()) PaintFocusRect(p, r);
}

// ---------------------------------------------------------------------------------------------
// THyperlinkControl

THyperlinkControl::THyperlinkControl(QWidget* parent) : QWidget(parent) {
  // Mouse tracking delivers moves without a pressed button, which hover needs. WA_OpaquePaintEvent
  // fits because PaintBackground fills every painted rectangle. With NoFocus as the default,
  // keyboard focus and press-to-focus work only after the caller changes the policy. The timer
  // passes its current interval as the elapsed time.
  InstallHyperlinkAccessibility();
  FRoot = new TRootContainer(this);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  connect(&FAnimTimer, &QTimer::timeout, this, [this] { AnimationTick(FAnimInterval); });
}

THyperlinkControl::~THyperlinkControl() {
  // Set first, so that ForgetElement, NotifyAccessible, RegisterAnimation and InvalidateRect do
  // nothing while the tree below is deleted. The accessible interfaces are deleted in bulk
  // instead.
  FDestroying = true;
  DeleteAccessibleInterfaces();
  FHot = FPressed = FLastClicked = nullptr;
  FFocused = nullptr;
  delete FRoot;
  FRoot = nullptr;
}

// Returns the previous source so a caller can restore it; the override applies to every control.
THyperlinkControl::TTickSource THyperlinkControl::SetTickSource(TTickSource source) {
  TTickSource old = std::move(TickSource());
  TickSource() = std::move(source);
  return old;
}

// Milliseconds from the override or, without one, from a process-wide clock started on the first
// call.
qint64 THyperlinkControl::Ticks() {
  if (TickSource()) return TickSource()();
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

void THyperlinkControl::SetFocusedElement(TControlHyperlink* element) {
  if (element == FFocused) return;
  TControlHyperlink* old = FFocused;
  FFocused = element;
  if (old) old->Invalidate();
  if (element) element->Invalidate();
  // Focus is announced only while the widget has focus and the element is one of the accessible
  // children, so that the index is at least 0.
  if (element && hasFocus()) {
    QAccessibleEvent ev(this, QAccessible::Focus);
    ev.setChild(AccessibleElements().indexOf(element));
    if (ev.child() >= 0) QAccessible::updateAccessibility(&ev);
  }
}

void THyperlinkControl::SetBackgroundStyle(TBackgroundStyle style) {
  FBackgroundStyle = style;
  update();
}

void THyperlinkControl::SetBackgroundTranslucency(TBackgroundTranslucency value) {
  // Only these three values are accepted.
  if (value != bt100Percent && value != bt65Percent && value != bt20Percent)
    throw std::invalid_argument("Unexpected value for BackgroundTranslucency property");
  FTranslucency = value;
  update();
}

void THyperlinkControl::SetMargins(int top, int bottom) {
  FTopMargin = top;
  FBottomMargin = bottom;
  UpdateLayout();
}

// --- refresh

void THyperlinkControl::RefreshAll() {
  {
    // Set under the lock because other threads call this too; on the control's thread the refresh
    // runs at once.
    std::lock_guard<std::mutex> lock(FRefreshLock);
    FRefreshAllPending = true;
  }
  if (IsWindowThread(this))
    ProcessRefresh();
  else
    PostRefresh();
}

void THyperlinkControl::Changed(TBaseHyperlink* element) {
  if (!element) return;
  // On the control's thread the element refreshes immediately. Elsewhere SetFlag returns the old
  // mark, so an element that is already pending is queued only once.
  if (IsWindowThread(this)) {
    element->Refresh();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(FRefreshLock);
    if (!element->SetFlag(hfRefreshPending, true)) FRefreshQueue.push_back(element);
  }
  PostRefresh();
}

void THyperlinkControl::PostRefresh() {
  // Only the first caller posts an event. ProcessRefresh clears the flag under the lock before
  // collecting, so a change that arrives after the collection posts again.
  if (FRefreshPosted.exchange(true)) return;  // one pending refresh at a time
  QCoreApplication::postEvent(this, new QEvent(RefreshEventType));
}

// A preorder walk that clears each mark and collects the marked elements. Reversing the pushed
// children makes the first child pop first.
void THyperlinkControl::CollectMarked(TBaseHyperlink* root, std::vector<TBaseHyperlink*>& out) {
  // Parent before children, children in list order.
  std::vector<TBaseHyperlink*> stack{root};
  while (!stack.empty()) {
    TBaseHyperlink* e = stack.back();
    stack.pop_back();
    if (e->SetFlag(hfRefreshPending, false)) out.push_back(e);
    if (auto* h = dynamic_cast<THyperlink*>(e)) {
      const size_t at = stack.size();
      for (TBaseHyperlink* ch = h->FFirstChild; ch; ch = ch->FNext) stack.push_back(ch);
      std::reverse(stack.begin() + at, stack.end());
    }
  }
}

void THyperlinkControl::ProcessRefresh() {
  std::vector<TBaseHyperlink*> marked;
  {
    std::lock_guard<std::mutex> lock(FRefreshLock);
    // Marks are read from the tree, not from the queue, so marked elements that have left the tree
    // are skipped and the queue only needs clearing.
    FRefreshPosted = false;
    if (FRefreshAllPending) {
      FRefreshAllPending = false;
      std::vector<TBaseHyperlink*> stack{FRoot};
      while (!stack.empty()) {
        TBaseHyperlink* e = stack.back();
        stack.pop_back();
        e->SetFlag(hfRefreshPending, true);
        if (auto* h = dynamic_cast<THyperlink*>(e))
          for (TBaseHyperlink* ch = h->FFirstChild; ch; ch = ch->FNext) stack.push_back(ch);
      }
    }
    FRefreshQueue.clear();
    CollectMarked(FRoot, marked);
  }
  // A single refresh moves its element at once; only a batch defers re-sorting.
  FBatchRefresh = marked.size() > 1;
  FResortParents.clear();
  // Reversed preorder: children refresh before their parents, and later siblings before earlier
  // ones.
  for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
    try {
      (*it)->Refresh();
    } catch (...) {
      // One element's failure does not stop the others.
    }
  }
  FBatchRefresh = false;
  // Moved out so that refreshing and sorting can start a fresh list; clear() makes the moved-from
  // vector empty for certain.
  const std::vector<THyperlink*> parents = std::move(FResortParents);
  FResortParents.clear();
  for (THyperlink* parent : parents) {
    if (!OwnsAccessibleElement(parent)) continue;  // left the tree meanwhile
    try {
      parent->SortChildren();
    } catch (...) {
    }
  }
  // Order and bounds may have changed under the pointer.
  UpdatePointer();
}

// --- layout, texts

void THyperlinkControl::ApplyTexts() {
  FRoot->ApplyTexts();
  UpdateLayout();
}

void THyperlinkControl::UpdateLayout() {
  // The root fills the widget minus the margins, with its height clamped at 0. Example: height 100
  // with margins 10 and 20 gives (0, 10, width, 70).
  FRoot->SetBounds(QRect(0, FTopMargin, width(), std::max(0, height() - FTopMargin - FBottomMargin)));
  FRoot->ArrangeChildren();
  UpdatePointer();
  update();
}

void THyperlinkControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateLayout();
}

// --- pointer

TBaseHyperlink* THyperlinkControl::ElementAt(const QPoint& point) const {
  // The point is in control coordinates. Null is returned outside the root; the root itself when
  // no child is hit.
  if (!FRoot->Visible() || !FRoot->Bounds().contains(point)) return nullptr;
  const QPoint inner = point - FRoot->ClientOrigin();
  if (TBaseHyperlink* e = FRoot->HitTest(inner, true)) return e;
  return FRoot;
}

void THyperlinkControl::SetHot(THyperlink* element) {
  if (element == FHot) return;
  THyperlink* old = FHot;
  FHot = element;
  // The old element returns to normal only if it still looks hot, so a pressed element keeps its
  // pressed look. The new element is not made hot while it is the pressed one.
  if (old && old->State() == hsHot) old->SetState(hsNormal);
  if (element && element != FPressed) element->SetState(hsHot);
  setCursor(element ? element->Cursor : DefaultCursor);
}

void THyperlinkControl::SetCurrentHint(const QString& hint) {
  if (hint == FCurrentHint) return;
  FCurrentHint = hint;
  setToolTip(hint);  // an empty tooltip switches it off
  if (hint.isEmpty()) QToolTip::hideText();
}

void THyperlinkControl::UpdatePointer() {
  if (FDestroying || !FRoot) return;
  // The pointer as the last mouse event left it (QCursor::pos lags behind synthetic events).
  TBaseHyperlink* e = (FMouseInside || FPressed) ? ElementAt(FMousePos) : nullptr;
  // The hint: the nearest element with one, else the control's own.
  QString hint;
  // The walk stops below the root, so the root's own hint never applies; the control's Hint is the
  // fallback.
  for (TBaseHyperlink* x = e; x && x != FRoot; x = x->Parent())
    if (auto* h = dynamic_cast<THyperlink*>(x)) {
      hint = h->GetHint();
      if (!hint.isEmpty()) break;
    }
  SetCurrentHint(hint.isEmpty() ? Hint : hint);
  // The hot element: the nearest clickable, enabled one. A pressed draggable element stays hot.
  if (FPressed && FPressed->HasFlag(hfDraggable)) return;
  THyperlink* hot = nullptr;
  for (TBaseHyperlink* x = e; x && x != FRoot; x = x->Parent()) {
    auto* h = dynamic_cast<THyperlink*>(x);
    if (h && h->Clickable() && h->Enabled()) {
      hot = h;
      break;
    }
  }
  if (FPressed) {
    // While pressed the element shows pressed only with the pointer over it.
    FPressed->SetState(hot == FPressed ? hsPressed : hsNormal);
  }
  SetHot(hot);
}

void THyperlinkControl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  FMousePos = pos;
  FMouseInside = rect().contains(pos);
  UpdatePointer();
  // Example: last position (10,10) and now (14,7) drag the element by (4,-3).
  if (FPressed && FPressed->HasFlag(hfDraggable) && pos != FLastMousePos)
    FPressed->DragBy(pos - FLastMousePos);
  FLastMousePos = pos;
  QWidget::mouseMoveEvent(event);
}

void THyperlinkControl::leaveEvent(QEvent* event) {
  FMouseInside = false;
  // While pressed, hot and hint stay, so the release can still be decided correctly.
  if (!FPressed) {
    SetHot(nullptr);
    SetCurrentHint(Hint);
  }
  QWidget::leaveEvent(event);
}

void THyperlinkControl::mousePressEvent(QMouseEvent* event) {
  FMousePos = event->position().toPoint();
  FMouseInside = true;
  // Other buttons only record the position. The hot element is recomputed at the press point and
  // becomes the pressed one.
  if (event->button() == Qt::LeftButton) {
    UpdatePointer();
    FLastMousePos = FMousePos;
    if (FHot) {
      FPressed = FHot;
      FPressed->SetState(hsPressed);
      if (auto* ch = dynamic_cast<TControlHyperlink*>(FHot);
          ch && ch->TabStop && focusPolicy() != Qt::NoFocus)
        SetFocusedElement(ch);
    }
  }
  event->accept();
}

void THyperlinkControl::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is a press like any other; the release decides.
  mousePressEvent(event);
}

void THyperlinkControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FPressed) {
    event->accept();
    return;
  }
  THyperlink* pressed = FPressed;
  // Cleared before UpdatePointer, so the draggable early return no longer applies and the hot
  // element follows the pointer.
  FPressed = nullptr;
  FMousePos = event->position().toPoint();
  FMouseInside = rect().contains(FMousePos);
  UpdatePointer();
  // Released away from the pressed element: no click.
  if (FHot != pressed) {
    pressed->SetState(hsNormal);
    event->accept();
    return;
  }
  pressed->SetState(hsHot);
  const qint64 now = Ticks();
  // A release on the element clicked last, within the double-click time, is the second half of a
  // double click: ignored, and the timing restarts.
  if (pressed == FLastClicked && now - FLastClickTime < QApplication::doubleClickInterval()) {
    FLastClickTime = now;
    event->accept();
    return;
  }
  FLastClicked = pressed;
  FLastClickTime = now;
  ClickElement(pressed);
  event->accept();
}

void THyperlinkControl::ClickElement(THyperlink* element) {
  if (!element || !element->ShowingInTree() || !element->Enabled() || element->Control() != this) return;
  // The QPointer detects the control being destroyed during ChildClicked.
  QPointer<THyperlinkControl> guard(this);
  if (THyperlink* parent = element->Parent()) parent->ChildClicked(element);
  // The parent's handling may have destroyed the element (it then left our books).
  if (!guard || !OwnsAccessibleElement(element)) return;
  LinkClick(element);
}

bool THyperlinkControl::OwnsAccessibleElement(const TBaseHyperlink* element) const {
  // Whether the element is still in this control's tree.
  for (const TBaseHyperlink* e = element; e; e = e->Parent())
    if (e == FRoot) return true;
  return false;
}

// Ends a press without clicking; the element shows hot again if the pointer is still over it.
void THyperlinkControl::CancelPress() {
  if (!FPressed) return;
  THyperlink* pressed = FPressed;
  FPressed = nullptr;
  pressed->SetState(pressed == FHot ? hsHot : hsNormal);
}

void THyperlinkControl::LinkClick(THyperlink* element) {
  // hfClickDelivery is set during the handler and cleared only if both the control and the element
  // survive it.
  element->SetFlag(hfClickDelivery, true);
  QPointer<THyperlinkControl> guard(this);
  if (OnLinkClick) OnLinkClick(this, element);
  if (guard && OwnsAccessibleElement(element)) element->SetFlag(hfClickDelivery, false);
}

void THyperlinkControl::wheelEvent(QWheelEvent* event) {
  const QPoint pos = event->position().toPoint();
  for (TBaseHyperlink* e = ElementAt(pos); e; e = e->Parent()) {
    auto* c = dynamic_cast<THyperlinkContainer*>(e);
    if (c && c->Visible() && c->ScrollBarVisible()) {
      // A standard notch of 120 moves 30 pixels; turning the wheel away from the user scrolls up.
      // The innermost visible scrollable container takes the event.
      c->SetScrollPos(c->ScrollPos() - event->angleDelta().y() / 4);
      event->accept();
      return;
    }
  }
  QWidget::wheelEvent(event);
}

// --- keyboard

bool THyperlinkControl::MoveFocus(bool forward) {
  // Collects tab stops in preorder, skipping hidden subtrees. An element that is unknown as
  // focused gives way to the first or last one. Returning false at either end lets Qt move focus
  // to the next widget.
  std::vector<TControlHyperlink*> all;
  std::vector<TBaseHyperlink*> stack{FRoot};
  while (!stack.empty()) {
    TBaseHyperlink* e = stack.back();
    stack.pop_back();
    if (!e->Visible()) continue;
    auto* ch = dynamic_cast<TControlHyperlink*>(e);
    if (ch && ch->TabStop && ch->Enabled() && ch->Clickable() && !ch->Bounds().isEmpty()) all.push_back(ch);
    if (auto* h = dynamic_cast<THyperlink*>(e)) {
      const size_t at = stack.size();
      for (TBaseHyperlink* c = h->FirstChild(); c; c = c->Next()) stack.push_back(c);
      std::reverse(stack.begin() + at, stack.end());
    }
  }
  if (all.empty()) return false;
  auto it = std::find(all.begin(), all.end(), FFocused);
  if (it == all.end()) {
    SetFocusedElement(forward ? all.front() : all.back());
    return true;
  }
  if (forward ? it + 1 == all.end() : it == all.begin()) return false;  // leave the control
  SetFocusedElement(forward ? *(it + 1) : *(it - 1));
  return true;
}

void THyperlinkControl::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      // Tab with Shift counts as backward, and Backtab is always backward.
      if (MoveFocus(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier))) {
        event->accept();
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Return, Enter and Space click the focused element through the same checks as a mouse
      // click.
      if (FFocused) {
        ClickElement(FFocused);
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void THyperlinkControl::focusInEvent(QFocusEvent* event) {
  // Entering by Backtab starts at the last tab stop; any other reason starts at the first.
  if (!FFocused) MoveFocus(event->reason() != Qt::BacktabFocusReason);
  if (FFocused) FFocused->Invalidate();
  QWidget::focusInEvent(event);
}

void THyperlinkControl::focusOutEvent(QFocusEvent* event) {
  if (FFocused) FFocused->Invalidate();
  QWidget::focusOutEvent(event);
}

// --- painting

void THyperlinkControl::InvalidateRect(const QRect& rect) {
  // Repaints are dropped while the control is being destroyed.
  if (!FDestroying) update(rect);
}

void THyperlinkControl::PaintBackground(QPainter& p, const QRect& rect) {
  switch (FBackgroundStyle) {
    case bsSharedBackground:
      // No shared background bitmap exists: the shared colour stands in for it.
      p.fillRect(rect, SharedBackgroundColor);
      break;
    case bsGradient:
    case bsSmallWatermark:
    case bsLargeWatermark: {
      // The gradient spans the whole widget height, not the rectangle, so a partial repaint
      // matches its neighbours.
      QLinearGradient g(0, 0, 0, height());
      g.setColorAt(0, FBackgroundStyle == bsGradient ? Color : QColor(Qt::white));
      g.setColorAt(1, Qt::white);
      p.fillRect(rect, g);
      break;
    }
    case bsOwner:
    case bsSolidColor:
    default:
      p.fillRect(rect, Color);
      break;
  }
}

void THyperlinkControl::BufferedPaint(QPainter& p, const QRect& rect) {
  // Width or height may be zero but not negative. Example: QRect(10,0,0,5) has right 9 = left-1,
  // so it is accepted and returns as empty.
  if (rect.right() < rect.left() - 1 || rect.bottom() < rect.top() - 1)
    throw std::invalid_argument("THyperlinkControl.BufferedPaint: called with inverted coordinates");
  if (rect.isEmpty()) return;
  // The widget's backing store is the off-screen buffer: painting here never flickers.
  p.save();
  // Background, tree, overlay and borders are all clipped to this rectangle; the borders use the
  // widget's full edges.
  p.setClipRect(rect);
  PaintBackground(p, rect);
  if (FRoot->Visible()) {
    FRoot->Paint(p);
  }
  PaintOverlay(p, rect);
  if (EdgeBorders) {
    p.setPen(BorderColor);
    const QRect r = this->rect();
    if (EdgeBorders & ebLeft) p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    if (EdgeBorders & ebTop) p.drawLine(r.left(), r.top(), r.right(), r.top());
    if (EdgeBorders & ebRight) p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    if (EdgeBorders & ebBottom) p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  }
  p.restore();
}

void THyperlinkControl::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRegion& region = event->region();
  // More than 8 rectangles are painted as one bounding rectangle. Otherwise each rectangle
  // repaints the background and the clipped tree separately.
  if (region.rectCount() > 8) {
    BufferedPaint(p, region.boundingRect());
  } else {
    for (const QRect& r : region) BufferedPaint(p, r);
  }
}

// --- animation

int THyperlinkControl::AnimationIntervalFor(const std::vector<int>& periods) {
  if (periods.empty()) return 0;
  int g = 0;
  for (int p : periods) g = std::gcd(g, p);
  for (int m = std::min(1000, g) / 10 * 10; m >= 10; m -= 10)
    if (g % m == 0) return m;
  return 10;
}

void THyperlinkControl::RestartAnimationTimer() {
  std::vector<int> periods;
  for (auto* a : FAnimated) periods.push_back(a->AnimationPeriod());
  const int interval = AnimationIntervalFor(periods);
  // Runs only when the interval changes. Register and Unregister first set it to -1, so each of
  // them restarts the timer.
  if (interval == FAnimInterval) return;
  FAnimInterval = interval;
  if (interval == 0)
    FAnimTimer.stop();
  else
    FAnimTimer.start(interval);
}

void THyperlinkControl::RegisterAnimation(TAnimatedHyperlink* element) {
  if (FDestroying) return;
  if (std::find(FAnimated.begin(), FAnimated.end(), element) == FAnimated.end()) FAnimated.push_back(element);
  FAnimInterval = -1;  // recompute
  RestartAnimationTimer();
}

void THyperlinkControl::UnregisterAnimation(TAnimatedHyperlink* element) {
  auto it = std::find(FAnimated.begin(), FAnimated.end(), element);
  if (it == FAnimated.end()) return;
  FAnimated.erase(it);
  if (FDestroying) return;
  FAnimInterval = -1;
  RestartAnimationTimer();
}

void THyperlinkControl::AnimationTick(int ms) {
  // A copy, because a step may stop or unregister elements; each one is checked again before it is
  // stepped.
  const std::vector<TAnimatedHyperlink*> running = FAnimated;
  for (TAnimatedHyperlink* a : running) {
    if (std::find(FAnimated.begin(), FAnimated.end(), a) == FAnimated.end()) continue;
    a->FElapsed += ms;
    // Example: with a 10 ms tick and a 45 ms period, elapsed time reaches 50 on the fifth tick,
    // then resets to 0, so a step comes every 50 ms.
    if (a->FElapsed < a->AnimationPeriod()) continue;
    a->FElapsed = 0;
    if (!a->AnimationStep()) a->StopAnimation();
  }
}

// --- events, bookkeeping

bool THyperlinkControl::event(QEvent* event) {
  if (event->type() == RefreshEventType) {
    ProcessRefresh();
    return true;
  }
  return QWidget::event(event);
}

// Clears every raw pointer to the element, stops its animation, removes it from the refresh queue
// under the lock, and destroys its accessible interface, announcing that first if anything
// listens.
void THyperlinkControl::ForgetElement(TBaseHyperlink* element) {
  if (FDestroying) return;
  if (FHot == element) FHot = nullptr;
  if (FPressed == element) FPressed = nullptr;
  if (FLastClicked == element) FLastClicked = nullptr;
  if (FFocused == element) FFocused = nullptr;
  if (auto* a = dynamic_cast<TAnimatedHyperlink*>(element)) UnregisterAnimation(a);
  {
    std::lock_guard<std::mutex> lock(FRefreshLock);
    FRefreshQueue.erase(std::remove(FRefreshQueue.begin(), FRefreshQueue.end(), element),
                        FRefreshQueue.end());
  }
  for (auto it = FAccessibleIds.begin(); it != FAccessibleIds.end(); ++it)
    if (it->first == element) {
      const QAccessible::Id id = it->second;
      if (AccessibleListening()) {
        QAccessibleEvent gone(QAccessible::accessibleInterface(id), QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
      }
      FAccessibleIds.erase(it);
      QAccessible::deleteAccessibleInterface(id);
      break;
    }
}

void THyperlinkControl::NotifyAccessible(TBaseHyperlink* element, QAccessible::Event event) {
  // Only while assistive technology listens: making interfaces for every element costs.
  if (FDestroying || !AccessibleListening() || !element->IsAccessible()) return;
  QAccessibleEvent ev(QAccessible::accessibleInterface(AccessibleIdOf(element)), event);
  QAccessible::updateAccessibility(&ev);
}

void THyperlinkControl::DeleteAccessibleInterfaces() {
  // Moved out and cleared, so the member is certainly empty while the interfaces are deleted.
  const auto ids = std::move(FAccessibleIds);
  FAccessibleIds.clear();
  for (const auto& [element, id] : ids) QAccessible::deleteAccessibleInterface(id);
}

// Preorder, excluding the root, hidden subtrees and elements with empty bounds. An element's index
// here is its child index in focus events.
QList<TBaseHyperlink*> THyperlinkControl::AccessibleElements() const {
  QList<TBaseHyperlink*> out;
  std::vector<TBaseHyperlink*> stack{FRoot};
  while (!stack.empty()) {
    TBaseHyperlink* e = stack.back();
    stack.pop_back();
    if (!e->Visible()) continue;
    if (e != FRoot && e->IsAccessible() && !e->Bounds().isEmpty()) out.append(e);
    if (auto* h = dynamic_cast<THyperlink*>(e)) {
      const size_t at = stack.size();
      for (TBaseHyperlink* c = h->FirstChild(); c; c = c->Next()) stack.push_back(c);
      std::reverse(stack.begin() + at, stack.end());
    }
  }
  return out;
}

bool THyperlinkControl::AccessibleListening() { return QAccessible::isActive(); }
