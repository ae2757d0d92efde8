// The list control: sorted insertion and re-sorting, the key map, focus and selection, keyboard,
// the filter text, scrolling, and the loader thread's batches with the continue handshake.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "ListboxControl.h"

namespace {

// Counts TValueItem destructions, and every test that reads it resets it first. It is atomic
// because the loader tests create items on another thread.
std::atomic<int> gDestroyed{0};

// Items sort by Value. GoesAfter is true only against another TValueItem with a smaller Value, so
// equal values are ties that go neither way.
class TValueItem : public TListItem {
 public:
  // An empty name falls back to the decimal text of the value. The merge test gives each item its
  // creation index as its name and reads it back as an id.
  TValueItem(TBaseListControl* list, int value, uint32_t key = 0, QString name = QString())
      : TListItem(list, key), Value(value), Name(name.isEmpty() ? QString::number(value) : name) {}
  ~TValueItem() override { ++gDestroyed; }
  bool GoesAfter(const TListItem* other) const override {
    auto* o = dynamic_cast<const TValueItem*>(other);
    return o && Value > o->Value;
  }
  // The filter is a case-insensitive prefix of Name, so "B" matches "bob".
  bool MatchesFilter(const QString& filter) const override {
    return Name.startsWith(filter, Qt::CaseInsensitive);
  }
  // The name is also what assistive technology reads for the item, so an item of value 1 reads as
  // "1".
  QString AccessibleName() const override { return Name; }
  int Value;
  QString Name;
};

// A list whose loader posts the given items (made on the loader thread) in batches.
class TTestList : public TBaseListControl {
 public:
  // LoadItems runs this callback, so each case decides what the loader posts. An empty Load posts
  // nothing.
  std::function<void(TTestList*)> Load;
  // Counts ItemsLoaded calls. The tests wait on this count to know that a load has ended.
  int Loaded = 0;
  using TBaseListControl::PostItem;

 protected:
  void LoadItems() override {
    if (Load) Load(this);
  }
  void ItemsLoaded() override { ++Loaded; }
};

// Returns the values in list order, read by walking Next from the container's first item.
std::vector<int> Values(const TBaseListControl& list) {
  std::vector<int> out;
  for (TListItem* i = list.Container()->First(); i; i = i->Next())
    out.push_back(static_cast<TValueItem*>(i)->Value);
  return out;
}

// Pumps the event loop in slices of at most 20 ms until done() holds or ms milliseconds have
// passed, then returns the final check. This lets posted batches and deferred refreshes arrive
// while the test waits.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Creates items for the list without adding them. Callers pass the vector to AddItems so the items
// go in as one batch.
std::vector<TListItem*> Chain(TBaseListControl* list, std::initializer_list<int> values) {
  std::vector<TListItem*> out;
  for (int v : values) out.push_back(new TValueItem(list, v));
  return out;
}

}  // namespace

TEST(ListControl, SortedInsertionAndResortAfterAChange) {
  struct Case {
    std::vector<int> in;
    std::vector<int> sorted;
  };
  // The input orders are shuffled, reversed, already sorted, and one with a duplicate 4 that must
  // keep both copies.
  const Case cases[] = {
      {{3, 1, 4, 2}, {1, 2, 3, 4}},
      {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
      {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {{7, 1, 6, 2, 5, 3, 4, 4}, {1, 2, 3, 4, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    TTestList list;
    for (int v : c.in) list.AddItem(new TValueItem(&list, v));
    EXPECT_EQ(Values(list), c.sorted);
  }

  TTestList list;
  list.AddItems(Chain(&list, {3, 1, 4, 2}));
  auto* one = static_cast<TValueItem*>(list.Container()->First());
  // The first item (value 1) is changed to 10 after insertion, so it is out of place until a
  // refresh.
  one->Value = 10;
  list.RefreshAll();
  EXPECT_EQ(Values(list), (std::vector<int>{10, 2, 3, 4})) << "the re-sort waits for the event loop";
  // Delivering the list's posted events runs the deferred re-sort, which moves 10 to the end.
  QCoreApplication::sendPostedEvents(&list);
  EXPECT_EQ(Values(list), (std::vector<int>{2, 3, 4, 10}));
}

// Adding a chain in one merge must give exactly the order of sorted insertion one at a time, ties
// (items that go neither after nor before each other) included. A re-sort after one or many changes
// puts the list in order and tied items keep their order.
TEST(ListControl, MergedInsertionAndOneSortGiveTheOneAtATimeOrder) {
  // A fixed-seed linear congruential generator makes every round repeatable. next(n) returns 0 to
  // n-1, taken from the high bits of the seed.
  uint32_t seed = 12345;
  auto next = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
  };
  auto ids = [](const TBaseListControl& list) {
    std::vector<int> out;
    for (TListItem* i = list.Container()->First(); i; i = i->Next())
      out.push_back(static_cast<TValueItem*>(i)->Name.toInt());
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    TTestList oneByOne, merged;
    // n runs from 1 to 60 and range from 1 to 8.
    const int n = 1 + next(60), range = 1 + next(8);  // few distinct values: many ties
    std::vector<TListItem*> chain;
    for (int k = 0; k < n; ++k) {
      const int v = next(range);
      oneByOne.AddItem(new TValueItem(&oneByOne, v, 0, QString::number(k)));
      // Both lists get the same value and id, so their orders can be compared id by id.
      chain.push_back(new TValueItem(&merged, v, 0, QString::number(k)));
    }
    // The second half goes into a list that already holds items.
    merged.AddItems(std::vector<TListItem*>(chain.begin(), chain.begin() + n / 2));
    merged.AddItems(std::vector<TListItem*>(chain.begin() + n / 2, chain.end()));
    ASSERT_EQ(ids(merged), ids(oneByOne)) << "round " << round;

    for (int change = 0; change < 6; ++change) {
      // One item changed, then (last) many at once.
      const int changed = change < 5 ? 1 + next(2) : n;
      std::vector<std::pair<int, int>> expected;  // value, id in the order before the sort
      for (TListItem* i = merged.Container()->First(); i; i = i->Next()) {
        auto* item = static_cast<TValueItem*>(i);
        // Each item is picked with a chance of changed / n. Its new value comes from the same
        // small range, so ties stay common.
        if (next(n) < changed) item->Value = next(range);
        expected.emplace_back(item->Value, item->Name.toInt());
      }
      // A stable sort of the pre-refresh order by value gives the expected result: tied items must
      // keep the order they had before the refresh.
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      merged.RefreshAll();
      // FlushRefresh applies the pending re-sort at once instead of waiting for the event loop.
      merged.FlushRefresh();
      std::vector<int> expectedIds;
      for (const auto& e : expected) expectedIds.push_back(e.second);
      ASSERT_EQ(ids(merged), expectedIds) << "round " << round << " change " << change;
    }
  }
}

// Plain TListItems give no order, so two batches, added and then refreshed, must come out exactly
// as created.
TEST(ListControl, BaseItemsKeepTheOrderGiven) {
  TTestList list;
  std::vector<TListItem*> items;
  for (int i = 0; i < 5; ++i) items.push_back(new TListItem(&list));
  list.AddItems({items[0], items[1]});
  list.AddItems({items[2], items[3], items[4]});
  list.RefreshAll();
  list.FlushRefresh();
  std::vector<TListItem*> order;
  for (TListItem* i = list.Container()->First(); i; i = i->Next()) order.push_back(i);
  EXPECT_EQ(order, items);
}

TEST(ListControl, DuplicateKeysAreDropped) {
  gDestroyed = 0;
  TTestList list;
  auto* first = new TValueItem(&list, 1, 7);
  // The keys are 7, 8, 7. The third item repeats key 7, so it is dropped and destroyed: gDestroyed
  // becomes 1 and FindItem still returns the first.
  list.AddItems({first, new TValueItem(&list, 2, 8), new TValueItem(&list, 3, 7)});
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2}));
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(list.FindItem(7), first);
  // RemoveItem frees the key but leaves the item alive, hence the delete that follows. Key 7 can
  // then be added again.
  list.RemoveItem(first);
  EXPECT_EQ(list.FindItem(7), nullptr);
  delete first;
  list.AddItem(new TValueItem(&list, 5, 7));
  EXPECT_EQ(Values(list), (std::vector<int>{2, 5}));
}

TEST(ListControl, RemovingTheFocusedItemFocusesTheNeighbourBeforeElseAfter) {
  struct Case {
    int focus;  // value of the focused item among 1..4
    int disabled;
    int expected;  // 0: none
  };
  // The list holds values 1 to 4. Removing 3 focuses 2 before it; removing 1, with nothing before,
  // focuses 2 after it; removing 4 focuses 3. A disabled 2 is skipped, so removing 3 focuses 1 and
  // removing 1 focuses 3.
  const Case cases[] = {{3, 0, 2}, {1, 0, 2}, {4, 0, 3}, {3, 2, 1}, {1, 2, 3}};
  for (const Case& c : cases) {
    TTestList list;
    list.AddItems(Chain(&list, {1, 2, 3, 4}));
    TListItem* focus = nullptr;
    for (TListItem* i = list.Container()->First(); i; i = i->Next()) {
      auto* v = static_cast<TValueItem*>(i);
      if (v->Value == c.focus) focus = i;
      if (v->Value == c.disabled) i->SetDisabled(true);
    }
    list.SetFocusedItem(focus);
    list.RemoveItem(focus);
    // The removed item is no longer in the list, so the test deletes it.
    delete focus;
    ASSERT_NE(list.FocusedItem(), nullptr) << c.focus;
    EXPECT_EQ(static_cast<TValueItem*>(list.FocusedItem())->Value, c.expected) << "removed " << c.focus;
    EXPECT_TRUE(list.FocusedItem()->Focused());
  }
  TTestList list;
  auto* only = new TValueItem(&list, 1);
  list.AddItem(only);
  delete only;  // an item destroyed while listed leaves the list
  EXPECT_EQ(list.FocusedItem(), nullptr);
  EXPECT_EQ(list.Container()->Count(), 0);
  // With the list empty again, the focus-first rule is back on.
  EXPECT_TRUE(list.FocusFirst());
}

TEST(ListControl, FocusFirstRuleAndHeights) {
  TTestList list;
  list.SetItemHeight(20);
  list.SetFocusedItemHeight(40);
  // Value 5 is added, then 3. Value 3 sorts on top and takes the focus from 5.
  list.AddItem(new TValueItem(&list, 5));
  list.AddItem(new TValueItem(&list, 3));
  // While the operator has not chosen, whatever arrives on top takes the focus.
  auto* focused = static_cast<TValueItem*>(list.FocusedItem());
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->Value, 3);
  // The focused item takes the focused height of 40, while the other keeps the plain height of 20.
  EXPECT_EQ(focused->Height(), 40);
  EXPECT_TRUE(focused->Selected());
  EXPECT_EQ(list.Container()->First()->Next()->Height(), 20);

  list.resize(200, 300);
  int selectionReports = 0;
  list.OnSelectionChanged = [&](TBaseListControl*) { ++selectionReports; };
  // A key press counts as the operator's choice. FocusFirst turns off, so a later item arriving on
  // top (value 1) no longer takes the focus.
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_FALSE(list.FocusFirst());
  EXPECT_EQ(static_cast<TValueItem*>(list.FocusedItem())->Value, 5);
  EXPECT_GE(selectionReports, 1);
  list.AddItem(new TValueItem(&list, 1));
  EXPECT_EQ(static_cast<TValueItem*>(list.FocusedItem())->Value, 5) << "the operator's choice stays";
}

TEST(ListControl, KeyboardNavigationAndSelection) {
  TTestList list;
  // 252 pixels holds ten items of 25 plus the border. A page is therefore ten items, and PageDown
  // from 1 lands on 11.
  list.resize(200, 10 * 25 + 2);
  list.SetFocusedItemHeight(25);
  for (int v = 1; v <= 30; ++v) list.AddItem(new TValueItem(&list, v));
  auto focused = [&] { return static_cast<TValueItem*>(list.FocusedItem())->Value; };
  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int expected;
  };
  const Step steps[] = {
      {Qt::Key_Down, Qt::NoModifier, 2},      {Qt::Key_End, Qt::NoModifier, 30},
      {Qt::Key_Up, Qt::NoModifier, 29},       {Qt::Key_Home, Qt::NoModifier, 1},
      {Qt::Key_PageDown, Qt::NoModifier, 11}, {Qt::Key_PageUp, Qt::NoModifier, 1},
      {Qt::Key_Up, Qt::NoModifier, 1},
  };
  for (const Step& s : steps) {
    QTest::keyClick(&list, s.key, s.mods);
    EXPECT_EQ(focused(), s.expected) << "after key " << s.key;
  }
  // Two Shift+Down presses from 1 extend the selection over 1, 2 and 3.
  QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_TRUE(list.MultiSelect());
  EXPECT_EQ(list.SelectedItems().size(), 3u);
  // A plain arrow key drops back to a single selection on the new focus.
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_FALSE(list.MultiSelect());
  EXPECT_EQ(list.SelectedItems().size(), 1u);
  QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(list.SelectedItems().size(), 30u);
  // A plain key at the end of the list: single selection again, on the item that stays focused,
  // which gets its focused height back.
  list.SetFocusedItemHeight(40);
  QTest::keyClick(&list, Qt::Key_End);
  QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
  // Down at the last item cannot move the focus, yet it still clears the Ctrl+A selection.
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(focused(), 30);
  EXPECT_EQ(list.SelectedItems(), std::vector<TListItem*>{list.FocusedItem()});
  EXPECT_EQ(list.FocusedItem()->Height(), 40);

  // A disabled item is stepped over.
  list.SetFocusedItem(list.Container()->First());
  // With the second item disabled, Down from the first lands on the third.
  list.Container()->First()->Next()->SetDisabled(true);
  QTest::keyClick(&list, Qt::Key_Down);
  EXPECT_EQ(focused(), 3);
}

TEST(ListControl, MouseSelectionWithCtrlAndShift) {
  TTestList list;
  list.resize(200, 400);
  list.SetFocusedItemHeight(25);
  for (int v = 1; v <= 6; ++v) list.AddItem(new TValueItem(&list, v));
  list.show();
  // Returns the centre of the item at a 0-based index, found by walking Next from the first item.
  auto centre = [&](int index) {
    TListItem* i = list.Container()->First();
    while (index--) i = i->Next();
    return i->Bounds().center();
  };
  QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, centre(1));
  EXPECT_EQ(static_cast<TValueItem*>(list.FocusedItem())->Value, 2);
  // A Shift-click on index 3 selects the range from the focused item 2 through item 4: three
  // items.
  QTest::mouseClick(&list, Qt::LeftButton, Qt::ShiftModifier, centre(3));
  EXPECT_EQ(list.SelectedItems().size(), 3u);
  // A Ctrl-click adds index 5, making four selected. A second Ctrl-click, on index 2, toggles it
  // off, leaving three.
  QTest::mouseClick(&list, Qt::LeftButton, Qt::ControlModifier, centre(5));
  EXPECT_EQ(list.SelectedItems().size(), 4u);
  QTest::mouseClick(&list, Qt::LeftButton, Qt::ControlModifier, centre(2));
  EXPECT_EQ(list.SelectedItems().size(), 3u);
  // A plain click selects only item 1 and turns multi-select off.
  QTest::mouseClick(&list, Qt::LeftButton, Qt::NoModifier, centre(0));
  EXPECT_EQ(list.SelectedItems().size(), 1u);
  EXPECT_FALSE(list.MultiSelect());
}

TEST(ListControl, FilterTextMovesTheFocusOrHidesItems) {
  TTestList list;
  list.resize(200, 300);
  const char* names[] = {"anna", "bert", "bob", "carl"};
  int v = 0;
  for (const char* n : names) list.AddItem(new TValueItem(&list, ++v, 0, n));
  auto focusedName = [&] { return static_cast<TValueItem*>(list.FocusedItem())->Name; };
  // Without quick filter, typed text only moves the focus to the first match, and all items stay
  // visible.
  QTest::keyClicks(&list, "bo");
  EXPECT_EQ(focusedName(), "bob");
  EXPECT_EQ(list.FilterText(), "bo");
  QTest::keyClick(&list, Qt::Key_X);  // nothing matches "box": the text is reverted
  EXPECT_EQ(list.FilterText(), "bo");
  QTest::keyClick(&list, Qt::Key_Backspace);
  EXPECT_EQ(list.FilterText(), "b");
  QTest::keyClick(&list, Qt::Key_Escape);
  EXPECT_EQ(list.FilterText(), "");
  EXPECT_EQ(list.VisibleItems().size(), 4u);

  // With quick filter on, items that do not match are hidden, so "b" leaves only bert and bob.
  list.AllowQuickFilter = true;
  list.SetNoMatchText("none for %s");
  QTest::keyClicks(&list, "b");
  EXPECT_EQ(list.VisibleItems().size(), 2u);
  EXPECT_TRUE(focusedName().startsWith("b"));
  QTest::keyClick(&list, Qt::Key_Z);  // would hide everything: reverted
  EXPECT_EQ(list.FilterText(), "b");
  EXPECT_EQ(list.VisibleItems().size(), 2u);
  bool cleared = false;
  list.OnFilterClear = [&](TBaseListControl*) { cleared = true; };
  QTest::keyClick(&list, Qt::Key_Escape);
  EXPECT_TRUE(cleared);
  EXPECT_EQ(list.VisibleItems().size(), 4u);
}

TEST(ListControl, ScrollBarOnlyWhenNeededAndWheel) {
  TTestList list;
  list.resize(200, 102);  // 100 pixels inside the border
  list.SetFocusedItemHeight(25);
  list.show();
  // The scroll bar is a child QScrollBar of the list, found by its type.
  auto* bar = list.findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  // Four items of 25 fill the 100 pixels exactly, so no bar is needed.
  list.AddItems(Chain(&list, {1, 2, 3, 4}));
  // sendPostedEvents delivers the deferred layout, which is what shows or hides the bar.
  QCoreApplication::sendPostedEvents(&list);
  EXPECT_FALSE(bar->isVisible());
  list.AddItems(Chain(&list, {5, 6, 7, 8}));
  QCoreApplication::sendPostedEvents(&list);
  EXPECT_TRUE(bar->isVisible());
  // 100 is the 200 pixels of eight items less the 100 shown.
  EXPECT_EQ(list.Container()->MaxScroll(), 100);
  QWheelEvent wheel(QPointF(50, 50), list.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&list, &wheel);
  // One wheel notch, 120 units downward, scrolls 30 pixels.
  EXPECT_EQ(list.Container()->ScrollPos(), 30);
  QTest::keyClick(&list, Qt::Key_End);
  EXPECT_EQ(list.Container()->ScrollPos(), 100) << "the focused item is scrolled into view";
  // Back to a short list: the bar goes and the view returns to the top.
  while (list.Container()->Count() > 2) delete list.Container()->Last();
  QCoreApplication::sendPostedEvents(&list);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(list.Container()->ScrollPos(), 0);
}

TEST(ListControl, ScrollingKeepsWhatTheOperatorSaw) {
  // Items filled in before the control has its size: the focused first item shows its top once the
  // control is laid out, not only its bottom.
  TTestList list;
  list.SetItemHeight(65);
  list.SetFocusedItemHeight(65);
  list.resize(200, 30);
  list.AddItems(Chain(&list, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // At 30 pixels tall nothing is laid out yet. The scroll must stay at 0 rather than jump to show
  // the focused item's bottom.
  EXPECT_EQ(list.Container()->ScrollPos(), 0);
  list.resize(200, 202);
  list.show();
  QCoreApplication::sendPostedEvents(&list);
  // 1 is the first pixel inside the border.
  EXPECT_EQ(list.Container()->ItemTopInControl(list.Container()->First()), 1);

  // Scrolled so that 3 is the first item in view: a re-sort that moves other items in front keeps 3
  // where it was on the screen.
  TListItem* three = list.Container()->First()->Next()->Next();
  ASSERT_EQ(static_cast<TValueItem*>(three)->Value, 3);
  // 140 is two full items of 65 plus 10, so item 3 is the first in view with its top 10 pixels
  // hidden.
  list.Container()->SetScrollPos(2 * 65 + 10);
  const int threeTop = list.Container()->ItemTopInControl(three);
  for (TListItem* i = list.Container()->First(); i; i = i->Next())
    if (static_cast<TValueItem*>(i)->Value > 6) static_cast<TValueItem*>(i)->Value -= 10;  // 7..10 go first
  list.RefreshAll();
  list.FlushRefresh();
  EXPECT_EQ(Values(list), (std::vector<int>{-3, -2, -1, 0, 1, 2, 3, 4, 5, 6}));
  // The scroll position moves by the inserted height, so item 3 keeps the same top on the screen.
  EXPECT_EQ(list.Container()->ItemTopInControl(three), threeTop);
}

TEST(ListControl, BottomAlignAndEmptyText) {
  TTestList list;
  list.resize(200, 102);
  list.SetFocusedItemHeight(25);
  list.SetEmptyText("nothing here");
  EXPECT_TRUE(list.EmptyTextShown());
  list.SetBottomAlign(true);
  list.AddItems(Chain(&list, {1, 2}));
  EXPECT_FALSE(list.EmptyTextShown());
  // When bottom-aligned, the last item ends at pixel 100, the last row inside the border of the
  // 102-high control. Back to top alignment, the first item starts at 1.
  EXPECT_EQ(list.Container()->Last()->Bounds().bottom(), 100);
  list.SetBottomAlign(false);
  EXPECT_EQ(list.Container()->First()->Bounds().top(), 1);
  // Clear empties the list, shows the empty text and turns FocusFirst back on.
  list.Clear();
  EXPECT_TRUE(list.EmptyTextShown());
  EXPECT_TRUE(list.FocusFirst());
}

TEST(ListLoader, BatchesArriveInOrderWithTheHandshake) {
  gDestroyed = 0;
  TTestList list;
  std::atomic<int> maxInFlight{0};
  // Posts items 1 to 25 in batches of 4 and stops as soon as PostItem refuses. Keys are v % 20 +
  // 1: items 1 to 19 get keys 2 to 20, item 20 gets 1, and items 21 to 25 repeat keys 2 to 6.
  list.Load = [&](TTestList* l) {
    for (int v = 1; v <= 25; ++v)
      if (!l->PostItem(new TValueItem(l, v, static_cast<uint32_t>(v % 20 + 1)), 4)) return;
  };
  list.StartLoader(0);
  // Loaded becomes 1 only when ItemsLoaded runs on the list after the last batch.
  ASSERT_TRUE(WaitFor([&] { return list.Loaded == 1; }));
  EXPECT_FALSE(list.Loading());
  // Keys repeat after 20 items: the later ones are dropped.
  EXPECT_EQ(list.Container()->Count(), 20);
  EXPECT_EQ(gDestroyed, 5);
  EXPECT_EQ(Values(list).front(), 1);
  EXPECT_EQ(Values(list).back(), 20);
  // Item 1 sorts first and, since the operator has made no choice, holds the focus.
  EXPECT_EQ(static_cast<TValueItem*>(list.FocusedItem())->Value, 1);
}

TEST(ListLoader, NothingPostedShowsTheEmptyTextAndAFailureEndsTheLoad) {
  TTestList list;
  list.SetEmptyText("no items");
  // A loader that posts nothing still ends with ItemsLoaded, and the empty list shows its empty
  // text.
  list.Load = [](TTestList*) {};
  list.StartLoader(0);
  ASSERT_TRUE(WaitFor([&] { return list.Loaded == 1; }));
  EXPECT_TRUE(list.EmptyTextShown());

  // The second post asks for batches of 5, but the throw ends the load anyway. Item 2 is still
  // delivered, and ItemsLoaded still runs, taking Loaded to 2.
  list.Load = [](TTestList* l) {
    l->PostItem(new TValueItem(l, 1), 1);
    l->PostItem(new TValueItem(l, 2), 5);
    throw std::runtime_error("broken");
  };
  list.StartLoader(0);
  ASSERT_TRUE(WaitFor([&] { return list.Loaded == 2; }));
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2})) << "items posted before the failure remain";
}

// Stops the list's loader the moment its first batch reaches the window thread, before the list
// handles it: the batch is then one of a loader that is no longer current.
class TStopOnFirstBatch : public QObject {
 public:
  explicit TStopOnFirstBatch(TBaseListControl* list) : List(list) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // The batch arrives as the event type QEvent::User plus LM_POSTMULTIPLEITEMS. Only the first
    // such event stops the loader.
    if (static_cast<int>(e->type()) == int(QEvent::User) + int(LM_POSTMULTIPLEITEMS) && !Stopped) {
      Stopped = true;
      List->StopLoader();
    }
    // Returning false passes the event on, so the list itself still receives a batch whose loader
    // has been stopped.
    return false;
  }
  TBaseListControl* List;
  bool Stopped = false;
};

TEST(ListLoader, AStoppedLoadersBatchIsDestroyedUnseen) {
  gDestroyed = 0;
  TTestList list;
  std::atomic<int> refused{0};
  list.Load = [&](TTestList* l) {
    for (int v = 1; v <= 4; ++v)
      if (!l->PostItem(new TValueItem(l, v), 3)) ++refused;  // the third hands the batch over and waits
  };
  TStopOnFirstBatch stopper(&list);
  list.installEventFilter(&stopper);
  list.StartLoader(0);
  // All four items end up destroyed: the three in the refused batch, and the fourth, which the
  // loader posts after the stop.
  ASSERT_TRUE(WaitFor([&] { return stopper.Stopped && gDestroyed == 4; }));
  EXPECT_EQ(list.Container()->Count(), 0);
  // A stopped load never reports ItemsLoaded.
  EXPECT_EQ(list.Loaded, 0);
  EXPECT_EQ(refused, 2) << "the waiting hand-over and the next post both learn of the stop";
  EXPECT_FALSE(list.Loading());
}

TEST(ListControl, AccessibleListAndItems) {
  TTestList list;
  list.resize(200, 200);
  list.SetFocusedItemHeight(25);
  list.show();
  list.AddItems(Chain(&list, {1, 2, 3}));
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&list);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::List);
  ASSERT_EQ(iface->childCount(), 3);
  QAccessibleInterface* first = iface->child(0);
  EXPECT_EQ(first->role(), QAccessible::ListItem);
  EXPECT_EQ(first->text(QAccessible::Name), "1");
  // The first item holds focus and selection through the focus-first rule, while the second is not
  // selected.
  EXPECT_TRUE(first->state().focused);
  EXPECT_TRUE(first->state().selected);
  EXPECT_FALSE(iface->child(1)->state().selected);
  EXPECT_EQ(iface->indexOfChild(iface->child(2)), 2);
  EXPECT_EQ(first->parent(), iface);
  const QAccessible::Id id = QAccessible::uniqueId(first);
  // Deleting the item removes it from the list. Its accessible interface id no longer resolves,
  // and the list reports two children.
  delete list.Container()->First();
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "a destroyed item's interface goes with it";
  EXPECT_EQ(iface->childCount(), 2);
}

TEST(ListControl, HintOfTheItemUnderThePointerElseTheControls) {
  TTestList list;
  list.resize(200, 200);
  list.SetFocusedItemHeight(25);
  list.show();
  list.AddItems(Chain(&list, {1, 2}));
  // Only the first item has a hint. The second item falls back to the list's own tooltip, and so
  // does the empty area at (100, 150).
  list.Container()->First()->SetHint("first item");
  list.setToolTip("the list");
  struct Case {
    QPoint at;
    QString shown;
  };
  const Case cases[] = {{list.Container()->First()->Bounds().center(), "first item"},
                        {list.Container()->Last()->Bounds().center(), "the list"},
                        {QPoint(100, 150), "the list"}};
  for (const Case& c : cases) {
    // A ToolTip help event is sent directly, as the platform would on hover, and QToolTip::text
    // shows which hint was chosen.
    QHelpEvent help(QEvent::ToolTip, c.at, list.mapToGlobal(c.at));
    QApplication::sendEvent(&list, &help);
    EXPECT_EQ(QToolTip::text(), c.shown) << c.at.x() << "," << c.at.y();
  }
  list.setToolTip(QString());
  QHelpEvent help(QEvent::ToolTip, QPoint(100, 150), list.mapToGlobal(QPoint(100, 150)));
  QApplication::sendEvent(&list, &help);
  // Polled with WaitFor rather than checked once, so a tooltip left over from the cases above has
  // time to go.
  EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); })) << "an empty hint shows no tooltip";
}
