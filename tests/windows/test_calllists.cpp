// The call lists: cell texts, the query panel, sorting, reloads and the popup menu.
#include "calllists_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <random>

#include "uCallStore.h"
#include "uSortUnit.h"

TEST_F(CallListsTest, CellTextsCaptionsAndWidths) {
  const QStringList captions{"客席账号", "呼叫号码", "起始时间", "结束时间", "通话时长", "录音文件"};
  const int widths[] = {120, 160, 160, 160, 120, 780};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(mgr->HistoryModel()->headerData(c, Qt::Horizontal).toString(), captions[c]);
    EXPECT_EQ(mgr->lvCallList->columnWidth(c), widths[c]);
    EXPECT_EQ(mgr->lvRecentCallList->columnWidth(c), widths[c]);
  }

  struct {
    int isupload, talk;
    QString file, duration, recording;
    int cells;
  } cases[] = {
      {0, 0, "", "00:00:00", "未录音", 6},
      {1, 90061, "/rec/a/x.mp3", "01:01:01", "/rec/a/x.mp3", 6},
      {2, -5, "", "23:59:55", "录音失败", 6},
      {3, 59, "/rec/a/y.mp3", "00:00:59", "", 5},
  };
  auto store = std::make_shared<TCallStore>();
  for (const auto& c : cases) {
    tCallModel m;
    m.username = "王伟";
    m.partnerskypeid = "+8613800138000";
    m.callstartdate = TextToOleDate(QStringLiteral("2014-03-05 09:00:01"));
    m.callenddate = TextToOleDate(QStringLiteral("2014-03-05 09:10:02"));
    m.isupload = c.isupload;
    m.callduration = c.talk;
    m.recordfilename = c.file;
    store->Add(m);
  }
  TCallListModel model;
  model.SetStore(store);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model.Cell(i, 0), QStringLiteral("王伟"));
    EXPECT_EQ(model.Cell(i, 1), QStringLiteral("+8613800138000"));
    EXPECT_EQ(model.Cell(i, 2), QStringLiteral("2014-03-05 09:00:01"));
    EXPECT_EQ(model.Cell(i, 3), QStringLiteral("2014-03-05 09:10:02"));
    EXPECT_EQ(model.Cell(i, 4), cases[i].duration);
    EXPECT_EQ(model.Cell(i, 5), cases[i].recording);
    EXPECT_EQ(model.CellCount(i), cases[i].cells);
    EXPECT_EQ(model.RecordFileName(i), cases[i].file);  // the record keeps its path whatever the state
    EXPECT_EQ(model.data(model.index(i, 4)).toString(), cases[i].duration);
  }
  EXPECT_EQ(model.Cell(4, 0), QString());  // no such row
}

TEST_F(CallListsTest, QueryPanelCasesAndResetAfterQuery) {
  User("alice");
  User("bob");
  for (int talk : {10, 30, 45, 60, 90}) Call("alice", QStringLiteral("+86%1").arg(talk), "2014-03-02 10:00:00", talk);
  Call("bob", "bob.partner", "2014-03-04 11:00:00", 30);
  Start();
  EXPECT_EQ(mgr->HistoryModel()->rowCount(), 6);
  EXPECT_EQ(mgr->dtpStartDate->date(), QDate(2014, 3, 2));
  EXPECT_EQ(mgr->dtpEndDate->date(), QDate(2014, 3, 4));
  ASSERT_EQ(mgr->cbUsername->count(), 3);
  EXPECT_EQ(mgr->cbUsername->itemText(0), QStringLiteral("全部坐席"));

  struct {
    QString min, max, partner;
    int agent;  // combo entry
    QStringList durations;
  } cases[] = {
      {"30", "", "", 0, {"00:00:30", "00:00:30"}},  // a minimum alone: exactly that many seconds
      {"", "30", "", 0, {"00:00:30", "00:01:30", "00:01:00", "00:00:45", "00:00:30", "00:00:10"}},
      {"60", "30", "", 0, {"00:01:00"}},  // the maximum is raised to the minimum
      {"30", "60", "", 1, {"00:01:00", "00:00:45", "00:00:30"}},
      {"", "", "+864", 0, {"00:00:45"}},
      {"", "", "", 2, {"00:00:30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min.toStdString() + "/" + c.max.toStdString() + "/" + c.partner.toStdString());
    mgr->EdtDurationMix->setText(c.min);
    mgr->EdtDurationMax->setText(c.max);
    mgr->edtPartnerSkypeID->setText(c.partner);
    mgr->cbUsername->setCurrentIndex(c.agent);
    mgr->btnQuery->click();
    ASSERT_TRUE(mgr->WaitLoaded(20000));
    QStringList got = Column(mgr->HistoryModel(), 4);
    QStringList want = c.durations;
    got.sort();
    want.sort();
    EXPECT_EQ(got, want);
    // The panel is back at its defaults while the list keeps the result.
    EXPECT_TRUE(mgr->EdtDurationMix->text().isEmpty());
    EXPECT_TRUE(mgr->EdtDurationMax->text().isEmpty());
    EXPECT_TRUE(mgr->edtPartnerSkypeID->text().isEmpty());
    EXPECT_EQ(mgr->cbUsername->currentIndex(), 0);
    EXPECT_EQ(mgr->dtpStartDate->date(), QDate(2014, 3, 2));
    EXPECT_EQ(mgr->dtpEndDate->date(), QDate(2014, 3, 4));
  }

  // The date range: only the day of bob's call.
  mgr->dtpStartDate->setDate(QDate(2014, 3, 4));
  mgr->RunHistoryQuery();
  ASSERT_TRUE(mgr->WaitLoaded(20000));
  EXPECT_EQ(Column(mgr->HistoryModel(), 0), QStringList{"bob"});
}

TEST_F(CallListsTest, DurationEditsTakeDigitsOnly) {
  for (QLineEdit* e : {mgr->EdtDurationMix, mgr->EdtDurationMax}) {
    QTest::keyClicks(e, "1a2-3 ");
    EXPECT_EQ(e->text(), QStringLiteral("123"));
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("123"));  // Backspace is a character too, and dropped
    QTest::keyClicks(e, "4567890123");
    EXPECT_EQ(e->text(), QStringLiteral("123456789"));  // nine digits at most: never an overflow
    TDataFilter f;
    EXPECT_TRUE(mgr->ReadQueryPanel(f));
  }
  TDataFilter f;
  ASSERT_TRUE(mgr->ReadQueryPanel(f));
  EXPECT_EQ(f.MinDuration, 123456789);
  EXPECT_EQ(f.MaxDuration, 123456789);
}

TEST_F(CallListsTest, HeaderClicksAlternateAcrossBothListsAndReloadRestoresNewestFirst) {
  Call("alice", "p1", "2014-03-05 09:00:00", 20);
  Call("alice", "p2", "2014-03-05 10:00:00", 90);
  Call("bob", "p3", "2014-03-05 11:00:00", 50);
  Call("bob", "p0", "2014-03-01 11:00:00", 70);
  Start();
  ASSERT_EQ(mgr->TodayModel()->rowCount(), 3);
  EXPECT_EQ(Column(mgr->TodayModel(), 1), (QStringList{"p3", "p2", "p1"}));  // newest first

  const bool before = SortAscending;
  // Long lists sort on a thread: here every list counts as long.
  const std::size_t inlineRows = TCallListModel::InlineSortRows;
  TCallListModel::InlineSortRows = 0;
  auto click = [&](QTableView* v, int column) {
    v->horizontalHeader()->sectionClicked(column);
    ASSERT_TRUE(mgr->WaitLoaded(20000));
  };
  // Each click sorts in the shared direction, then turns it round, whichever list is clicked.
  click(mgr->lvCallList, 4);
  EXPECT_EQ(SortAscending, !before);
  const QStringList history = Column(mgr->HistoryModel(), 4);
  EXPECT_EQ(history, before ? QStringList({"00:00:20", "00:00:50", "00:01:10", "00:01:30"})
                            : QStringList({"00:01:30", "00:01:10", "00:00:50", "00:00:20"}));
  click(mgr->lvRecentCallList, 4);
  EXPECT_EQ(SortAscending, before);
  EXPECT_EQ(Column(mgr->TodayModel(), 4), !before ? QStringList({"00:00:20", "00:00:50", "00:01:30"})
                                                  : QStringList({"00:01:30", "00:00:50", "00:00:20"}));
  click(mgr->lvCallList, 9);  // no such column: nothing at all
  EXPECT_EQ(SortAscending, before);
  EXPECT_EQ(Column(mgr->HistoryModel(), 4), history);
  TCallListModel::InlineSortRows = inlineRows;

  // A stored call reloads today's list newest first again.
  Call("carol", "p4", "2014-03-05 12:00:00", 5);
  TEventSource* source = new TEventSource("TAppMainForm", hub.get());
  source->OnCallStored = [this](TEventSource*, const QString&) { mgr->ReloadTodayCalls(); };
  EXPECT_TRUE(hub->SendEvent(evCallStored, "carol"));
  ASSERT_TRUE(mgr->WaitLoaded(20000));
  EXPECT_EQ(Column(mgr->TodayModel(), 1), (QStringList{"p4", "p3", "p2", "p1"}));
  hub->Unregister(source);
}

TEST_F(CallListsTest, StoredCallsOnlyMarkTodaysListAndBurstsReloadOnce) {
  Call("alice", "p1", "2014-03-05 09:00:00", 20);
  Start();
  int loads = 0;
  QObject::connect(mgr.get(), &TCallListsMgr::TodayLoaded, [&] { ++loads; });
  TEventSource* source = new TEventSource("TAppMainForm", hub.get());
  source->OnCallStored = [this](TEventSource*, const QString&) { mgr->ReloadTodayCalls(); };
  // Two bursts of stored calls, the second while the first one's reload may still be under way.
  for (int burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE(burst);
    for (int i = 0; i < 20; ++i) {
      Call("bob", QStringLiteral("b%1-%2").arg(burst).arg(i),
           QStringLiteral("2014-03-05 1%1:%2:00").arg(burst).arg(i, 2, 10, QLatin1Char('0')), 30);
      EXPECT_TRUE(hub->SendEvent(evCallStored, "bob"));
    }
    // The handlers have run and nothing was read yet: the reload follows from the event loop.
    EXPECT_EQ(mgr->TodayModel()->rowCount(), 1 + (burst - 1) * 20);
    EXPECT_TRUE(mgr->LoadsRunning());
    ASSERT_TRUE(mgr->WaitLoaded(20000));
    EXPECT_EQ(loads, burst);
    EXPECT_EQ(mgr->TodayModel()->rowCount(), 1 + burst * 20);
    EXPECT_EQ(mgr->TodayModel()->Cell(0, 1), QStringLiteral("b%1-19").arg(burst));  // newest first
  }
  hub->Unregister(source);
}

// The history is shown part by part while it is read; a header click or a new query while it loads
// gives what it gives on a loaded list.
TEST_F(CallListsTest, HistoryFillsInPartsAndClicksDuringTheLoadGiveTheStatedResult) {
  User("alice");
  User("bob");
  QStringList newestFirst;  // partners, newest first
  for (int i = 0; i < 40; ++i) {
    const QString user = i % 4 == 0 ? QStringLiteral("bob") : QStringLiteral("alice");
    Call(user, QStringLiteral("p%1").arg(i), QStringLiteral("2014-03-0%1 10:%2:00").arg(1 + i % 4).arg(i, 2, 10, QLatin1Char('0')),
         (i * 37) % 100);
  }
  {
    tCallList all;
    db->QueryCalls(all, TDataFilter{});
    for (const tCallModel& c : all) newestFirst << c.partnerskypeid;
  }
  ASSERT_EQ(newestFirst.size(), 40);
  const std::size_t partRows = TCallListsMgr::HistoryPartRows;
  const int partMs = TCallListsMgr::HistoryPartMs;
  TCallListsMgr::HistoryPartRows = 3;
  TCallListsMgr::HistoryPartMs = 0;
  const std::size_t inlineRows = TCallListModel::InlineSortRows;

  // Each part extends the list; the rows already shown never change.
  std::vector<QStringList> parts;
  auto conn = QObject::connect(mgr.get(), &TCallListsMgr::HistoryRowsShown,
                               [&](int rows) { parts.push_back(Column(mgr->HistoryModel(), 1)), (void)rows; });
  Start();
  QObject::disconnect(conn);
  EXPECT_EQ(Column(mgr->HistoryModel(), 1), newestFirst);
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts.front(), newestFirst.mid(0, 3));
  for (std::size_t i = 1; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(parts[i].size(), parts[i - 1].size());
    EXPECT_EQ(parts[i].mid(0, parts[i - 1].size()), parts[i - 1]);
  }
  EXPECT_EQ(parts.back(), newestFirst);

  // A header click during the load (twice, on both thread and inline sorts): the whole list sorted
  // by the last click once every row is in; the direction flag turns round at each click.
  for (std::size_t inlineLimit : {std::size_t{0}, inlineRows}) {
    SCOPED_TRACE(inlineLimit);
    TCallListModel::InlineSortRows = inlineLimit;
    const bool before = SortAscending;
    int clicks = 0;
    conn = QObject::connect(mgr.get(), &TCallListsMgr::HistoryRowsShown, [&](int) {
      if (clicks < 2 && mgr->HistoryModel()->Loading()) {
        mgr->lvCallList->horizontalHeader()->sectionClicked(clicks == 0 ? 1 : 4);
        ++clicks;
      }
    });
    mgr->RunHistoryQuery();
    ASSERT_TRUE(mgr->WaitLoaded(20000));
    QObject::disconnect(conn);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(SortAscending, before);
    ASSERT_EQ(mgr->HistoryModel()->rowCount(), 40);
    // Sorted by talk time in the direction of the second click (the first one's direction inverted).
    for (int r = 1; r < 40; ++r) {
      const tCallModel a = mgr->HistoryModel()->Record(r - 1), b = mgr->HistoryModel()->Record(r);
      ASSERT_LE(CompareCalls(&a, &b, 4, !before), 0) << r;
    }
  }
  TCallListModel::InlineSortRows = inlineRows;

  // A new query during the load: only its rows, newest first; nothing of the first one is left.
  bool asked = false;
  conn = QObject::connect(mgr.get(), &TCallListsMgr::HistoryRowsShown, [&](int) {
    if (asked) return;
    asked = true;
    mgr->cbUsername->setCurrentIndex(mgr->cbUsername->findText(QStringLiteral("bob")));
    mgr->btnQuery->click();
  });
  mgr->RunHistoryQuery();
  ASSERT_TRUE(mgr->WaitLoaded(20000));
  QObject::disconnect(conn);
  EXPECT_TRUE(asked);
  QStringList bobsNewestFirst;  // every fourth call is bob's
  for (const QString& p : newestFirst)
    if (p.mid(1).toInt() % 4 == 0) bobsNewestFirst << p;
  EXPECT_EQ(Column(mgr->HistoryModel(), 1), bobsNewestFirst);
  EXPECT_EQ(Column(mgr->HistoryModel(), 0), QStringList(10, QStringLiteral("bob")));

  TCallListsMgr::HistoryPartRows = partRows;
  TCallListsMgr::HistoryPartMs = partMs;
}

// The store keeps its texts in blocks: texts on both sides of a block's end read back whole, and a
// text longer than any cell shows is cut at a character boundary.
TEST(CallStore, TextsAcrossBlocksAndOverlongTexts) {
  TCallStore store;
  std::vector<QString> partners;
  for (int i = 0; i < 700; ++i) {
    tCallModel m;
    m.username = QStringLiteral("agent%1").arg(i % 300);
    m.partnerskypeid = QString(1500 + i, QChar(u'a' + i % 26)) + QStringLiteral("号%1").arg(i);
    m.recordfilename = QStringLiteral("/rec/agent%1/%2.mp3").arg(i % 300).arg(i);
    store.Add(m);
    partners.push_back(m.partnerskypeid);
  }
  tCallModel huge;
  huge.partnerskypeid = QString(100000, QChar(u'张'));  // 300,000 UTF-8 bytes
  store.Add(huge);
  ASSERT_EQ(store.Size(), 701u);
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(store.Text(store.Row(i).partner), partners[i]) << i;
    ASSERT_EQ(store.Name(store.Row(i).user), QStringLiteral("agent%1").arg(i % 300)) << i;
    ASSERT_EQ(store.RecordFileName(i), QStringLiteral("/rec/agent%1/%2.mp3").arg(i % 300).arg(i)) << i;
  }
  const QString cut = store.Text(store.Row(700).partner);
  EXPECT_EQ(cut.size(), 256 * 1024 / 3);
  EXPECT_EQ(cut, QString(cut.size(), QChar(u'张')));
}

TEST_F(CallListsTest, SortFollowsTheComparisons) {
  // Code-page byte order: 李 (C0 EE) before 张 (D5 C5) though U+674E comes after U+5F20; capitals
  // before small letters; a shorter text before a longer one that begins with it.
  EXPECT_LT(CompareCallText("李", "张"), 0);
  EXPECT_LT(CompareCallText("B", "a"), 0);
  EXPECT_LT(CompareCallText("ab", "abc"), 0);
  EXPECT_EQ(CompareCallTime(1.0, 1.0 + 0.5 / 86400000.0), 0);
  EXPECT_EQ(CompareCallTime(1.0, 1.0 + 2.0 / 86400000.0), -1);
  tCallModel a, b;
  a.callduration = INT32_MAX;
  b.callduration = -5;
  EXPECT_GT(CompareCalls(&a, &b, 4, true), 0);  // no overflow
  EXPECT_LT(CompareCalls(&a, &b, 4, false), 0);
  EXPECT_EQ(CompareCalls(nullptr, &b, 4, true), 0);

  // Every column of a mixed store, both ways: neighbours never compare the wrong way round.
  const QStringList names{"张伟", "李娜", "wang", "Wang", "agent1", "", "王芳"};
  // Paths both with and without one that has no folder; partners longer than 16 and 32 bytes
  // that share long beginnings.
  const QStringList files{"", "/r/a/x.mp3", "/r/a-1/y.mp3", "/r/a/b/y.mp3", "/r/a/", "C:\\r\\李\\z.mp3",
                          "/r/a/x.mp3", "/r/ab/a.mp3", "/r/a/é.mp3", "/r/a/b/", "/r/", "/r/a/b/c/long-name-2014.mp3"};
  for (const QString& extra : {QString(), QStringLiteral("bare.mp3")}) {
    SCOPED_TRACE(extra.toStdString());
    std::mt19937 rng(7);
    TCallStore store;
    std::vector<tCallModel> models;
    for (int i = 0; i < 400; ++i) {
      tCallModel m;
      m.username = names[static_cast<int>(rng() % names.size())];
      m.partnerskypeid = names[static_cast<int>(rng() % names.size())] + QString::number(rng() % 3);
      if (rng() % 2) m.partnerskypeid += QStringLiteral("-the-same-long-middle-of-16-bytes-%1").arg(rng() % 3);
      m.callstartdate = 41700 + (rng() % 50) / 86400.0;
      m.callenddate = 41700 + (rng() % 5) / 24.0;
      m.callduration = static_cast<int>(rng() % 7) - 2;
      m.isupload = 1;
      m.recordfilename = rng() % 10 == 0 && !extra.isEmpty() ? extra : files[static_cast<int>(rng() % files.size())];
      store.Add(m);
      models.push_back(m);
    }
    for (int column = 0; column < 6; ++column) {
      for (bool ascending : {true, false}) {
        std::vector<uint32_t> order(store.Size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        ASSERT_TRUE(SortCallOrder(store, order, column, ascending));
        for (std::size_t i = 1; i < order.size(); ++i)
          ASSERT_LE(CompareCalls(&models[order[i - 1]], &models[order[i]], column, ascending), 0)
              << "column " << column << " ascending " << ascending << " at " << i;
      }
    }
  }
  std::vector<uint32_t> order{0, 1, 2};
  EXPECT_FALSE(SortCallOrder(TCallStore(), order, 6, true));
}

TEST_F(CallListsTest, PopupMenuNeedsASelectedRowAndActsOnTheActiveTab) {
  Call("alice", "p1", "2014-03-05 09:00:00", 20, 1, "/rec/today.mp3");
  Call("bob", "p0", "2014-03-01 11:00:00", 70, 1, "/rec/history.mp3");
  Call("bob", "p9", "2014-03-01 12:00:00", 0, 0);
  Start();
  QStringList played, shownFiles;
  mgr->PlayRecording = [&](const QString& f) { played << f; };
  mgr->ShowRecordingInFolder = [&](const QString& f) { shownFiles << f; };
  int tab = 1;
  mgr->ActiveTabIndex = [&] { return tab; };

  auto rightPress = [&](QTableView* view) {
    view->resize(800, 300);
    QTest::mousePress(view->viewport(), Qt::RightButton, {}, QPoint(5, 300 - 5));  // below the rows
    QCoreApplication::processEvents();
    const bool open = mgr->PMCallList->isVisible();
    mgr->PMCallList->hide();
    return open;
  };
  EXPECT_FALSE(rightPress(mgr->lvRecentCallList));  // nothing selected: no menu
  mgr->lvRecentCallList->selectRow(0);
  EXPECT_TRUE(rightPress(mgr->lvRecentCallList));
  ASSERT_EQ(mgr->PMCallList->actions().size(), 2);
  QAction* play = mgr->PMCallList->findChild<QAction*>("sCALLMENU_PLAY");
  QAction* open = mgr->PMCallList->findChild<QAction*>("sCALLMENU_OPENFILE");
  ASSERT_TRUE(play && open);
  EXPECT_EQ(play->text(), QStringLiteral("播放录音"));
  EXPECT_EQ(open->text(), QStringLiteral("打开文件位置"));
  EXPECT_EQ(play->data().toInt(), 1);
  EXPECT_EQ(open->data().toInt(), 2);

  play->trigger();
  EXPECT_EQ(played, QStringList{"/rec/today.mp3"});
  // The same menu with tab 2 active acts on the history list, which has nothing selected yet.
  tab = 2;
  open->trigger();
  EXPECT_TRUE(shownFiles.isEmpty());
  mgr->lvCallList->selectRow(1);  // newest first: bob's call without a recording, then history.mp3
  open->trigger();
  EXPECT_TRUE(shownFiles.isEmpty());  // an empty path does nothing
  mgr->lvCallList->selectRow(2);
  open->trigger();
  EXPECT_EQ(shownFiles, QStringList{"/rec/history.mp3"});
  mgr->RunCallMenuItem(mgr.get());  // not a menu item: ignored
  EXPECT_EQ(played.size(), 1);
}

TEST_F(CallListsTest, ControlsHaveDistinctAccessibleNames) {
  QStringList names;
  for (QWidget* w : std::initializer_list<QWidget*>{mgr->dtpStartDate, mgr->dtpEndDate, mgr->EdtDurationMix,
                                                    mgr->EdtDurationMax, mgr->edtPartnerSkypeID, mgr->cbUsername,
                                                    mgr->btnQuery, mgr->btnExportExcel, mgr->btnSaveRecordFile,
                                                    mgr->lvRecentCallList, mgr->lvCallList}) {
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    names << w->accessibleName();
  }
  names.removeDuplicates();
  EXPECT_EQ(names.size(), 11);
  EXPECT_EQ(mgr->btnExportExcel->accessibleName(), QStringLiteral("导出到Excel"));
  EXPECT_EQ(mgr->pnlQuery->height(), 94);

  // Pages that come with a layout of their own (the main window's tabs) keep it.
  QWidget today, history;
  auto* todayBox = new QVBoxLayout(&today);
  auto* historyBox = new QVBoxLayout(&history);
  TCallListsMgr other(&today, &history);
  EXPECT_EQ(today.layout(), todayBox);
  EXPECT_EQ(history.layout(), historyBox);
  EXPECT_EQ(todayBox->indexOf(other.lvRecentCallList), 0);
  EXPECT_EQ(historyBox->indexOf(other.pnlQuery), 0);
  EXPECT_EQ(historyBox->indexOf(other.lvCallList), 1);
}
