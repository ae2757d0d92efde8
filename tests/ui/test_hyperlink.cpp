// The element framework: sorted insertion and refresh, pointer, press and click, hints,
// wheel scrolling, animation timing and the tree rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <thread>
#include <vector>

#include "HyperlinkControl.h"

namespace {
// An element that sorts by a key: it goes after another when its key is greater.
class TKeyed : public THyperlink {
 public:
  explicit TKeyed(int key, std::vector<int>* log = nullptr) : Key(key), Log(log) {
    SetFlag(hfClickable, true);
  }
  bool GoesAfter(const TBaseHyperlink* other) const override {
    auto* o = dynamic_cast<const TKeyed*>(other);
    return o ? Key > o->Key : THyperlink::GoesAfter(other);
  }
  int Key;
  std::vector<int>* Log;
};

std::vector<int> Keys(const THyperlink* parent) {
  std::vector<int> out;
  for (TBaseHyperlink* e = parent->FirstChild(); e; e = e->Next())
    out.push_back(static_cast<TKeyed*>(e)->Key);
  return out;
}

// A clickable element of a fixed place.
class TBox : public THyperlink {
 public:
  explicit TBox(const QRect& r, const QString& hint = QString()) {
    SetBounds(r);
    SetHint(hint);
    SetFlag(hfClickable, true);
  }
};

// Mouse events sent straight to the control: the platform drops a move to where the pointer
// already is, which would make the cases depend on their order.
void Mouse(QWidget* w, QEvent::Type type, const QPoint& at, Qt::MouseButtons held = Qt::NoButton) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent ev(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &ev);
}
void MoveTo(QWidget* w, const QPoint& at) {
  Mouse(w, QEvent::MouseMove, at);
}
void Click(QWidget* w, const QPoint& at) {
  Mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
  Mouse(w, QEvent::MouseButtonRelease, at);
}

struct TControlFixture : ::testing::Test {
  void SetUp() override {
    control.resize(300, 200);
    control.show();
  }
  THyperlinkControl control;
};
}  // namespace

TEST(HyperlinkTree, SortedInsertionAndRefreshMoveElements) {
  THyperlinkControl control;
  THyperlink* root = control.Root();
  std::vector<TKeyed*> items;
  for (int key : {3, 1, 4, 2}) {
    items.push_back(new TKeyed(key));
    root->InsertChild(items.back());
  }
  EXPECT_EQ(Keys(root), (std::vector<int>{1, 2, 3, 4}));

  // A chain with the base rule keeps its own order and goes to the end.
  THyperlink parent;
  auto* a = new THyperlink;
  auto* b = new THyperlink;
  auto* c = new THyperlink;
  a->Chain(b)->Chain(c);
  parent.InsertChild(a);
  EXPECT_EQ(parent.FirstChild(), a);
  EXPECT_EQ(a->Next(), b);
  EXPECT_EQ(parent.LastChild(), c);
  EXPECT_EQ(parent.ChildCount(), 3);

  // One key changes; RefreshAll moves that element and only that one.
  items[1]->Key = 5;  // was 1
  control.RefreshAll();
  EXPECT_EQ(Keys(root), (std::vector<int>{2, 3, 4, 5}));
  items[0]->Key = 0;  // was 3
  control.Changed(items[0]);
  EXPECT_EQ(Keys(root), (std::vector<int>{0, 2, 4, 5}));

  // Refreshing base elements never reorders them.
  THyperlinkControl plain;
  auto* x = new THyperlink;
  auto* y = new THyperlink;
  auto* z = new THyperlink;
  x->Chain(y)->Chain(z);
  plain.Root()->InsertChild(x);
  plain.RefreshAll();
  EXPECT_EQ(plain.Root()->FirstChild(), x);
  EXPECT_EQ(x->Next(), y);
  EXPECT_EQ(y->Next(), z);
}

TEST(HyperlinkTree, ManyKeysLandInOrder) {
  THyperlinkControl control;
  std::vector<TKeyed*> items;
  for (int i = 0; i < 200; ++i) {
    items.push_back(new TKeyed((i * 7919) % 200));
    control.Root()->InsertChild(items.back());
  }
  std::vector<int> keys = Keys(control.Root());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Every key changes at once, with many equal keys: sorted again, equal keys in their old order.
  std::vector<TKeyed*> before;
  for (TBaseHyperlink* e = control.Root()->FirstChild(); e; e = e->Next()) before.push_back(static_cast<TKeyed*>(e));
  for (int i = 0; i < 200; ++i) items[i]->Key = (i * 104729 + 13) % 17;
  control.RefreshAll();
  keys = Keys(control.Root());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 200u);
  std::vector<TKeyed*> after;
  for (TBaseHyperlink* e = control.Root()->FirstChild(); e; e = e->Next()) after.push_back(static_cast<TKeyed*>(e));
  std::stable_sort(before.begin(), before.end(), [](TKeyed* a, TKeyed* b) { return a->Key < b->Key; });
  EXPECT_EQ(after, before);
}

TEST(HyperlinkTree, RefreshFromAnotherThreadRunsOnceOnTheWindowThread) {
  THyperlinkControl control;
  auto* a = new TKeyed(1);
  auto* b = new TKeyed(2);
  control.Root()->InsertChild(a);
  control.Root()->InsertChild(b);
  a->Key = 3;
  std::thread worker([&] {
    control.RefreshAll();
    control.Changed(b);
  });
  worker.join();
  // Nothing moved yet: the refresh waits for the window thread.
  EXPECT_EQ(Keys(control.Root()), (std::vector<int>{3, 2}));
  QCoreApplication::processEvents();
  EXPECT_EQ(Keys(control.Root()), (std::vector<int>{2, 3}));
  EXPECT_FALSE(a->HasFlag(hfRefreshPending));
  EXPECT_FALSE(b->HasFlag(hfRefreshPending));
}

TEST(HyperlinkTree, TreeRulesAreEnforced) {
  THyperlink p1, p2;
  auto* e = new THyperlink;
  p1.InsertChild(e);
  try {
    p2.InsertChild(e);
    FAIL() << "inserted an element that has a parent";
  } catch (const EHyperlinkError& err) {
    EXPECT_STREQ(err.what(), "NewLink.fParent = nil");
  }
  try {
    p2.RemoveChild(e);
    FAIL() << "removed another parent's element";
  } catch (const EHyperlinkError& err) {
    EXPECT_STREQ(err.what(), "Link.fParent = Self");
  }
  // Destroying an element takes it out of its parent.
  delete e;
  EXPECT_EQ(p1.ChildCount(), 0);
  EXPECT_EQ(p1.FirstChild(), nullptr);

  THyperlinkControl control;
  EXPECT_THROW(control.SetBackgroundTranslucency(static_cast<TBackgroundTranslucency>(7)),
               std::invalid_argument);
  QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&img);
  EXPECT_THROW(control.BufferedPaint(painter, QRect(QPoint(5, 5), QPoint(1, 1))), std::invalid_argument);
}

TEST_F(TControlFixture, HotPressedAndClickWithDoubleClickSuppressed) {
  qint64 now = 100000;
  auto oldTicks = THyperlinkControl::SetTickSource([&] { return now; });
  auto* box = new TBox(QRect(10, 10, 50, 20));
  auto* other = new TBox(QRect(100, 10, 50, 20));
  control.Root()->InsertChild(box);
  control.Root()->InsertChild(other);
  std::vector<THyperlink*> clicks;
  control.OnLinkClick = [&](THyperlinkControl*, THyperlink* e) { clicks.push_back(e); };
  const int dbl = QApplication::doubleClickInterval();

  MoveTo(&control, QPoint(20, 15));
  EXPECT_EQ(control.HotElement(), box);
  EXPECT_EQ(box->State(), hsHot);
  Mouse(&control, QEvent::MouseButtonPress, QPoint(20, 15), Qt::LeftButton);
  EXPECT_EQ(box->State(), hsPressed);
  Mouse(&control, QEvent::MouseButtonRelease, QPoint(20, 15));
  EXPECT_EQ(box->State(), hsHot);
  ASSERT_EQ(clicks.size(), 1u);

  struct TCase {
    qint64 after;
    QPoint at;
    size_t clicksAfter;
  };
  // Within the double-click time on the same element: ignored (and the timing restarts, so a third
  // click just as soon is ignored too); on another element or after the time: a click.
  const TCase cases[] = {
      {dbl / 2, QPoint(20, 15), 1},  {dbl / 2, QPoint(20, 15), 1}, {dbl / 2, QPoint(110, 15), 2},
      {dbl + 1, QPoint(110, 15), 3}, {1, QPoint(20, 15), 4},
  };
  for (const TCase& c : cases) {
    now += c.after;
    MoveTo(&control, c.at);
    Click(&control, c.at);
    EXPECT_EQ(clicks.size(), c.clicksAfter) << "after " << c.after << " ms at " << c.at.x();
  }

  // A release away from the pressed element is no click.
  now += 10 * dbl;
  Mouse(&control, QEvent::MouseButtonPress, QPoint(20, 15), Qt::LeftButton);
  Mouse(&control, QEvent::MouseMove, QPoint(200, 100), Qt::LeftButton);
  EXPECT_EQ(box->State(), hsNormal);
  Mouse(&control, QEvent::MouseButtonRelease, QPoint(200, 100));
  EXPECT_EQ(clicks.size(), 4u);
  THyperlinkControl::SetTickSource(oldTicks);
}

TEST_F(TControlFixture, HintRules) {
  control.Hint = QStringLiteral("control hint");
  auto* withHint = new TBox(QRect(10, 10, 50, 20), QStringLiteral("own hint"));
  auto* without = new TBox(QRect(100, 10, 50, 20));
  control.Root()->InsertChild(withHint);
  control.Root()->InsertChild(without);
  struct TCase {
    QPoint at;
    QString hint;
  };
  const TCase cases[] = {
      {QPoint(20, 15), "own hint"},
      {QPoint(110, 15), "control hint"},
      {QPoint(250, 150), "control hint"},
  };
  for (const TCase& c : cases) {
    MoveTo(&control, c.at);
    EXPECT_EQ(control.CurrentHint(), c.hint);
    EXPECT_EQ(control.toolTip(), c.hint);
    EXPECT_TRUE(control.ShowHint());
  }
  // Nothing to say: the tooltip is off.
  control.Hint.clear();
  MoveTo(&control, QPoint(111, 15));
  EXPECT_FALSE(control.ShowHint());
  EXPECT_TRUE(control.toolTip().isEmpty());
}

TEST_F(TControlFixture, WheelScrollsTheContainerUnderThePointerWithinItsRange) {
  auto* box = new THyperlinkContainer;
  box->HasScrollBar = true;
  box->SetBounds(0, 0, 200, 100);
  box->SetContentHeight(400);
  control.Root()->InsertChild(box);
  const QPoint at(50, 50);
  auto wheel = [&](int delta) {
    QWheelEvent ev(at, control.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(&control, &ev);
  };
  wheel(-120);
  EXPECT_EQ(box->ScrollPos(), 30);
  wheel(-120 * 20);
  EXPECT_EQ(box->ScrollPos(), 300);  // content 400 less the 100 shown
  wheel(120 * 50);
  EXPECT_EQ(box->ScrollPos(), 0);
  // Without a visible scroll bar nothing scrolls.
  box->SetContentHeight(80);
  wheel(-120);
  EXPECT_EQ(box->ScrollPos(), 0);
}

TEST(HyperlinkAnimation, TimerIntervalAndSlidingSteps) {
  struct TCase {
    std::vector<int> periods;
    int interval;
  };
  const TCase cases[] = {
      {{}, 0},        {{100}, 100},        {{30, 100}, 10},     {{100, 200}, 100},
      {{2000}, 1000}, {{1500, 3000}, 750}, {{1000, 1500}, 500}, {{15}, 10},
  };
  for (const TCase& c : cases) EXPECT_EQ(THyperlinkControl::AnimationIntervalFor(c.periods), c.interval);

  // A quarter of the distance, half when a quarter rounds to 0, at least one pixel.
  EXPECT_EQ(TSlidingContainer::NextSlideHeight(0, 100), 25);
  EXPECT_EQ(TSlidingContainer::NextSlideHeight(97, 100), 98);
  EXPECT_EQ(TSlidingContainer::NextSlideHeight(99, 100), 100);
  EXPECT_EQ(TSlidingContainer::NextSlideHeight(100, 0), 75);

  THyperlinkControl control;
  auto* slide = new TSlidingContainer;
  control.Root()->InsertChild(slide);
  slide->SlideTo(40);
  EXPECT_EQ(control.AnimationInterval(), 30);
  for (int i = 0; i < 50 && slide->Animating(); ++i) control.AnimationTick(30);
  EXPECT_EQ(slide->Height(), 40);
  EXPECT_FALSE(slide->Animating());
  EXPECT_EQ(control.AnimationInterval(), 0);
}
