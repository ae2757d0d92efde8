#pragma once
// Element controls: a tree of lightweight, windowless elements drawn inside one widget.
//
// The widget (THyperlinkControl) owns a root container (TRootContainer); every other element hangs
// below it. Elements paint themselves with QPainter, are hit-tested by the control, become hot while
// the pointer is over them, pressed while the left button is held on them, and clicked when it is
// released there. Siblings are kept in the order their GoesAfter says; Refresh re-checks an
// element's place and RefreshAll re-checks every element.
//
// Coordinates: an element's bounds are relative to its parent's client origin; an element's client
// origin is its bounds' top-left corner, shifted by the scroll offset for containers.
//
// Threads: the tree belongs to the window thread. RefreshAll and Changed may be called from any
// thread: they only mark and post one refresh to the window thread.
#include <QAccessible>
#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

class QPainter;
class THyperlink;
class THyperlinkControl;
class TRootContainer;
class TAnimatedHyperlink;
class THyperlinkContainer;

// Element flags (bits of TBaseHyperlink's flag set).
inline constexpr std::uint32_t hfVisible = 1u << 0;
inline constexpr std::uint32_t hfEnabled = 1u << 1;
inline constexpr std::uint32_t hfClickable = 1u << 2;
inline constexpr std::uint32_t hfImageButton = 1u << 3;
inline constexpr std::uint32_t hfDraggable = 1u << 4;
inline constexpr std::uint32_t hfClipChildren = 1u << 5;
inline constexpr std::uint32_t hfRefreshPending = 1u << 6;
inline constexpr std::uint32_t hfTreeChange = 1u << 7;
inline constexpr std::uint32_t hfClickDelivery = 1u << 8;

// A broken tree rule (inserting an element that has a parent, recursive changes). A programming
// error: the message names the rule that was broken.
class EHyperlinkError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Element states.
inline constexpr int hsNormal = 0;
inline constexpr int hsHot = 1;
inline constexpr int hsPressed = 2;

class TBaseHyperlink {
 public:
  TBaseHyperlink();
  // Leaves the parent first.
  virtual ~TBaseHyperlink();
  TBaseHyperlink(const TBaseHyperlink&) = delete;
  TBaseHyperlink& operator=(const TBaseHyperlink&) = delete;

  // Geometry, relative to the parent's client origin.
  const QRect& Bounds() const { return FBounds; }
  virtual void SetBounds(const QRect& bounds);
  void SetBounds(int x, int y, int w, int h) { SetBounds(QRect(x, y, w, h)); }
  void SetPosition(int x, int y) { SetBounds(QRect(QPoint(x, y), FBounds.size())); }
  void SetSize(int w, int h) { SetBounds(QRect(FBounds.topLeft(), QSize(w, h))); }
  virtual QSize GetSize() const { return FBounds.size(); }
  virtual QPoint GetPosition() const { return FBounds.topLeft(); }
  int Width() const { return FBounds.width(); }
  int Height() const { return FBounds.height(); }

  // Flags: atomic, so other threads may mark an element for refresh.
  bool HasFlag(std::uint32_t flag) const { return (FFlags.load(std::memory_order_acquire) & flag) != 0; }
  // Returns whether the flag was set before.
  bool SetFlag(std::uint32_t flag, bool on);
  bool Visible() const { return HasFlag(hfVisible); }
  virtual void SetVisible(bool visible);
  bool Enabled() const { return HasFlag(hfEnabled); }
  bool Clickable() const { return HasFlag(hfClickable); }
  // Visible, with every ancestor visible.
  bool ShowingInTree() const;

  THyperlink* Parent() const { return FParent; }
  TBaseHyperlink* Next() const { return FNext; }
  TBaseHyperlink* Prev() const { return FPrev; }
  // Builds a chain for THyperlink::InsertChild: links `next` after this element. Both must be out
  // of any tree. Returns `next`, so chains read a->Chain(b)->Chain(c).
  TBaseHyperlink* Chain(TBaseHyperlink* next);

  // The hosting control (through the root container); none while outside a control's tree.
  virtual THyperlinkControl* Control() const;
  // Hook run by Refresh before the element's place is checked.
  virtual void Changed() {}
  // Clears the refresh mark, calls Changed and moves the element when it is out of place.
  virtual void Refresh();
  // The element entered / left a tree that has a control. Overrides call the base.
  virtual void Attached() {}
  virtual void Detached();
  // Paints the element; the painter's origin is the parent's client origin.
  virtual void Paint(QPainter& painter);
  virtual bool InvalidatesOnMove() const { return true; }
  // The sort predicate: true when this element belongs after `other`. The base keeps a chain's
  // own order: true without a previous element in the chain, or when `other` is that element.
  virtual bool GoesAfter(const TBaseHyperlink* other) const;
  virtual void ArrangeChildren() {}
  // Repaints the element's area.
  virtual void Invalidate();
  // A point of this element's client area in control coordinates.
  virtual QPoint ClientToControl(const QPoint& point) const;
  // This element's client origin in control coordinates.
  virtual QPoint ClientOrigin() const;
  // The bounds in control coordinates.
  QRect ControlRect() const;

  // Accessibility: elements reported to assistive technology (by default the visible, clickable
  // ones) with a role and a name.
  virtual bool IsAccessible() const;
  virtual QAccessible::Role AccessibleRole() const { return QAccessible::Button; }
  virtual QString AccessibleName() const { return QString(); }
  virtual QString AccessibleDescription() const { return QString(); }

 protected:
  // Repaints a rectangle given in the parent's client coordinates.
  void InvalidateParentRect(const QRect& rect) const;

 private:
  friend class THyperlink;
  friend class THyperlinkControl;
  QRect FBounds;
  std::atomic<std::uint32_t> FFlags{hfVisible | hfEnabled};
  TBaseHyperlink* FNext = nullptr;
  TBaseHyperlink* FPrev = nullptr;
  THyperlink* FParent = nullptr;
};

class THyperlink : public TBaseHyperlink {
 public:
  THyperlink();
  // Destroys the children.
  ~THyperlink() override;

  int State() const { return FState; }
  void SetState(int state);
  const QString& Hint() const { return FHint; }
  void SetHint(const QString& hint) { FHint = hint; }
  Qt::CursorShape Cursor = Qt::ArrowCursor;

  TBaseHyperlink* FirstChild() const { return FFirstChild; }
  TBaseHyperlink* LastChild() const { return FLastChild; }
  int ChildCount() const { return FChildCount; }

  // Inserts a chain (linked by Chain) each element at its sorted place. Raises EHyperlinkError
  // "NewLink.fParent = nil" for an element that has a parent and "Illegal recursive insertion"
  // while this element's children are being changed.
  void InsertChild(TBaseHyperlink* chain);
  // Raises "Link.fParent = Self" for an element of another parent and "Illegal recursive removal".
  virtual void RemoveChild(TBaseHyperlink* element);
  // Puts the children in GoesAfter order (stable); RefreshAll uses it for the elements it moves.
  void SortChildren();
  // The children changed their order without leaving (SortChildren); the base repaints. A
  // container that places its children by their order lays them out again here.
  virtual void ChildrenReordered() { Invalidate(); }
  // The child (deep: the deepest descendant) under a point of this element's client area.
  virtual TBaseHyperlink* HitTest(const QPoint& point, bool deep);
  // A child (or a child's descendant) was clicked.
  virtual void ChildClicked(TBaseHyperlink* child);
  // Paints the visible children from `from` to `to` (inclusive, none: to the end) that meet the
  // painter's clip; the painter's origin is moved to this element's client origin.
  virtual void PaintChildren(QPainter& painter, TBaseHyperlink* from = nullptr, TBaseHyperlink* to = nullptr);
  virtual void SetEnabled(bool enabled);
  virtual bool HasFocus() const { return false; }
  virtual void DragBy(const QPoint&) {}
  virtual void StateChanged() { Invalidate(); }
  // The hint shown while the pointer is over the element.
  virtual QString GetHint() const { return FHint; }
  virtual void SetClickable(bool clickable);
  // Takes the language texts again; the base passes the call to every child.
  virtual void ApplyTexts();
  // The scroll offset of the client origin (containers).
  virtual QPoint ScrollOffset() const { return QPoint(); }

  void Paint(QPainter& painter) override;
  QString AccessibleName() const override;
  QString AccessibleDescription() const override { return GetHint(); }

 private:
  friend class THyperlinkControl;
  void InsertOne(TBaseHyperlink* element);
  void LinkAfter(TBaseHyperlink* element, TBaseHyperlink* after);
  int FState = hsNormal;
  QString FHint;
  TBaseHyperlink* FFirstChild = nullptr;
  TBaseHyperlink* FLastChild = nullptr;
  int FChildCount = 0;
};

// An element that steps an animation on the control's timer.
class TAnimatedHyperlink : public THyperlink {
 public:
  TAnimatedHyperlink();
  ~TAnimatedHyperlink() override;
  int AnimationPeriod() const { return FPeriod; }
  void SetAnimationPeriod(int ms);
  // Registers with the control's timer (when the element is in a control's tree).
  void StartAnimation();
  void StopAnimation();
  bool Animating() const { return FAnimating; }
  // One step; false ends the animation.
  virtual bool AnimationStep() { return false; }

  void Attached() override;
  void Detached() override;

 private:
  friend class THyperlinkControl;
  int FPeriod = 100;
  int FElapsed = 0;
  bool FAnimating = false;  // wants to run
};

// An element with a scroll offset, an optional vertical scroll bar and separator line.
class THyperlinkContainer : public TAnimatedHyperlink {
 public:
  static constexpr int ScrollBarWidth = 10;

  THyperlinkContainer();
  // The height of the content; with a scroll bar allowed, it shows when the content is taller.
  void SetContentHeight(int height);
  int ContentHeight() const { return FContentHeight; }
  bool HasScrollBar = false;  // a scroll bar may show
  bool ShowSeparator = false;
  QColor SeparatorColor = QColor(210, 214, 218);
  bool ScrollBarVisible() const;
  int ScrollPos() const { return FScrollPos; }
  int ScrollRange() const;  // the largest scroll position
  // Kept within 0 .. ScrollRange. Returns whether it moved.
  bool SetScrollPos(int pos);
  QPoint ScrollOffset() const override { return QPoint(0, FScrollPos); }
  // The client width less the scroll bar when it shows.
  int ClientWidth() const;

  using TBaseHyperlink::SetBounds;
  void SetBounds(const QRect& bounds) override;
  void Paint(QPainter& painter) override;
  bool IsAccessible() const override { return false; }

 private:
  int FContentHeight = 0;
  int FScrollPos = 0;
};

// A container that opens and closes by sliding its height towards a target.
class TSlidingContainer : public THyperlinkContainer {
 public:
  TSlidingContainer();
  void SlideTo(int height);
  int TargetHeight() const { return FTarget; }
  bool AnimationStep() override;
  // One step from `current` towards `target`: a quarter of the distance, half when a quarter
  // rounds to 0, at least one pixel.
  static int NextSlideHeight(int current, int target);

 private:
  int FTarget = 0;
};

class TRootContainer : public THyperlinkContainer {
 public:
  explicit TRootContainer(THyperlinkControl* control) : FOwner(control) {}
  THyperlinkControl* Control() const override { return FOwner; }
  QPoint ClientOrigin() const override;

 private:
  THyperlinkControl* FOwner;
};

// An element that can hold the keyboard focus (Tab, Enter or Space clicks it) and then draws a
// dotted focus rectangle.
class TControlHyperlink : public TAnimatedHyperlink {
 public:
  TControlHyperlink();
  bool HasFocus() const override;
  bool TabStop = true;

 protected:
  void PaintFocusRect(QPainter& painter, const QRect& rect) const;
};

// An image of the image cache; optionally a horizontal strip of three frames (normal, hot, pressed).
class TBitmapHyperlink : public TControlHyperlink {
 public:
  explicit TBitmapHyperlink(std::uint32_t image = 0, bool threeFrames = false);
  std::uint32_t ImageNumber() const { return FImage; }
  // Sets the image and takes its size (0 x 0 for a missing image).
  virtual void SetImage(std::uint32_t image);
  bool ThreeFrames() const { return FThreeFrames; }
  int Opacity = 255;
  void Paint(QPainter& painter) override;

 protected:
  virtual QSize ImageSize() const;
  std::uint32_t FImage = 0;
  bool FThreeFrames = false;
};

enum TBackgroundStyle {
  bsSolidColor,
  bsOwner,
  bsSmallWatermark,
  bsLargeWatermark,
  bsSharedBackground,
  bsGradient
};
enum TBackgroundTranslucency { bt100Percent, bt65Percent, bt20Percent };
enum TEdgeBorder : unsigned { ebLeft = 1, ebTop = 2, ebRight = 4, ebBottom = 8 };

// The colour under every board of the program's windows.
inline const QColor SharedBackgroundColor(228, 238, 242);

class THyperlinkControl : public QWidget {
  Q_OBJECT
  friend class TBaseHyperlink;
 public:
  using TLinkClickEvent = std::function<void(THyperlinkControl*, THyperlink*)>;
  using TTickSource = std::function<qint64()>;

  explicit THyperlinkControl(QWidget* parent = nullptr);
  ~THyperlinkControl() override;

  TRootContainer* Root() const { return FRoot; }
  THyperlink* HotElement() const { return FHot; }
  THyperlink* PressedElement() const { return FPressed; }
  TControlHyperlink* FocusedElement() const { return FFocused; }
  void SetFocusedElement(TControlHyperlink* element);

  // The control's own hint, shown over elements that have none.
  QString Hint;
  // The hint now shown (empty: tooltips off).
  QString CurrentHint() const { return FCurrentHint; }
  bool ShowHint() const { return !FCurrentHint.isEmpty(); }
  TLinkClickEvent OnLinkClick;

  TBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TBackgroundStyle style);
  TBackgroundTranslucency BackgroundTranslucency() const { return FTranslucency; }
  // Raises std::invalid_argument "Unexpected value for BackgroundTranslucency property" for a
  // value outside the three.
  void SetBackgroundTranslucency(TBackgroundTranslucency value);
  QColor Color = QColor(255, 255, 255);
  QColor BorderColor = QColor(189, 185, 174);
  unsigned EdgeBorders = 0;  // TEdgeBorder bits
  int TopMargin() const { return FTopMargin; }
  int BottomMargin() const { return FBottomMargin; }
  void SetMargins(int top, int bottom);
  Qt::CursorShape DefaultCursor = Qt::ArrowCursor;

  // Marks every element for refresh. Any thread: on the window thread the refresh runs at once,
  // elsewhere one refresh is posted to it.
  void RefreshAll();
  // Refreshes one element (at once on the window thread, else marked and posted).
  void Changed(TBaseHyperlink* element);
  // Runs a pending refresh now (window thread).
  void ProcessRefresh();
  // Every element takes its language texts again; then the control lays itself out.
  virtual void ApplyTexts();
  // Lays the root and the elements out again (after a size change).
  virtual void UpdateLayout();
  // The element under a control point, the deepest one; none outside every element.
  TBaseHyperlink* ElementAt(const QPoint& point) const;
  // Finds the hot element and the hint again for the pointer's position.
  void UpdatePointer();

  // A click as the pointer does it: tells the parent, then LinkClick. Also the accessible press
  // action and the keyboard's. No effect on an element that is hidden, disabled or outside.
  void ClickElement(THyperlink* element);
  // Elements shown to assistive technology, in tree order.
  virtual QList<TBaseHyperlink*> AccessibleElements() const;
  virtual QAccessible::Role AccessibleControlRole() const { return QAccessible::Pane; }

  // Animation: the timer's interval (0 when stopped).
  int AnimationInterval() const { return FAnimInterval; }
  // Largest multiple of 10 ms (at most 1000) dividing every period; 10 when none does.
  static int AnimationIntervalFor(const std::vector<int>& periods);
  // One timer tick of `ms` milliseconds (the timer calls it with its interval).
  void AnimationTick(int ms);

  // Paints one rectangle: background, elements, overlay. Raises std::invalid_argument
  // "THyperlinkControl.BufferedPaint: called with inverted coordinates" for an inverted rectangle.
  void BufferedPaint(QPainter& painter, const QRect& rect);

  // Test seam for the double-click time: milliseconds of a monotonic clock.
  static TTickSource SetTickSource(TTickSource source);
  static qint64 Ticks();

  // Called by elements.
  void InvalidateRect(const QRect& controlRect);
  void ForgetElement(TBaseHyperlink* element);
  void RegisterAnimation(TAnimatedHyperlink* element);
  void UnregisterAnimation(TAnimatedHyperlink* element);
  bool Destroying() const { return FDestroying; }
  // Accessibility bookkeeping of element interfaces (AHyperlinkControl).
  QAccessible::Id AccessibleIdOf(TBaseHyperlink* element);
  bool OwnsAccessibleElement(const TBaseHyperlink* element) const;
  // Tells assistive technology that an element appeared, showed, hid (when it listens).
  void NotifyAccessible(TBaseHyperlink* element, QAccessible::Event event);
  // Whether assistive technology listens.
  static bool AccessibleListening();

 protected:
  // The link-click operation: runs OnLinkClick with the click-delivery mark on the element.
  virtual void LinkClick(THyperlink* element);
  // Forgets the pressed element without clicking it (a drag took over).
  void CancelPress();
  virtual void PaintBackground(QPainter& painter, const QRect& rect);
  // Drawn over the elements.
  virtual void PaintOverlay(QPainter&, const QRect&) {}

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void SetHot(THyperlink* element);
  void SetCurrentHint(const QString& hint);
  void PostRefresh();
  void CollectMarked(TBaseHyperlink* element, std::vector<TBaseHyperlink*>& out);
  void RestartAnimationTimer();
  bool MoveFocus(bool forward);
  void DeleteAccessibleInterfaces();

  TRootContainer* FRoot = nullptr;
  THyperlink* FHot = nullptr;
  THyperlink* FPressed = nullptr;
  TControlHyperlink* FFocused = nullptr;
  THyperlink* FLastClicked = nullptr;
  qint64 FLastClickTime = 0;
  QPoint FLastMousePos;  // of the last drag step
  QPoint FMousePos;      // where the pointer was last seen
  bool FMouseInside = false;
  QString FCurrentHint;
  TBackgroundStyle FBackgroundStyle = bsSolidColor;
  TBackgroundTranslucency FTranslucency = bt100Percent;
  int FTopMargin = 0;
  int FBottomMargin = 0;
  std::vector<TAnimatedHyperlink*> FAnimated;
  int FAnimInterval = 0;
  QTimer FAnimTimer;
  // Guards the refresh state; window thread and the threads that mark.
  std::mutex FRefreshLock;
  std::vector<TBaseHyperlink*> FRefreshQueue;  // elements marked by Changed from other threads
  bool FRefreshAllPending = false;
  std::atomic<bool> FRefreshPosted{false};
  bool FDestroying = false;
  bool FBatchRefresh = false;                  // inside ProcessRefresh
  std::vector<THyperlink*> FResortParents;     // parents with an element out of place
  std::vector<std::pair<TBaseHyperlink*, QAccessible::Id>> FAccessibleIds;
};

// The element's control's window-thread check.
bool IsWindowThread(const QObject* object);
