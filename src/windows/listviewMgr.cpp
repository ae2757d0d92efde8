#include "listviewMgr.h"

#include "Save2Excel.h"
#include "ShellUtils.h"
#include "uAppState.h"
#include "uCopyFile.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uLog.h"
#include "uSortUnit.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QRegularExpressionValidator>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

QString CallListText(TLangString index) {
  return LanguageManager ? LanguageManager->GetText(index) : QString();
}

namespace {
const QDate kOleEpoch(1899, 12, 30);

QDate OleToDate(double ole) {
  return kOleEpoch.addDays(static_cast<qint64>(std::floor(ole)));
}
double DateToOle(const QDate& d) {
  return static_cast<double>(kOleEpoch.daysTo(d));
}

// Cells drawn as plain text: the style's general item drawing lays every cell out for icons, check
// boxes and elision, and a page of six columns must paint in a few milliseconds. The view has
// already filled the row's alternate background. The text is drawn at a point inside a clip rather
// than into a rectangle, which would run the line-breaking layout for every cell. (Keeping laid-out
// texts of painted rows was tried: a repaint of the same page got faster, a new page slower, since
// most of the time goes into drawing the glyphs.)
class TCallCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (selected) p->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    const QString text = index.data().toString();
    if (text.isEmpty()) return;
    const QRect r = option.rect.adjusted(4, 0, -4, 0);
    const QFontMetrics& fm = option.fontMetrics;
    p->save();
    p->setClipRect(r, Qt::IntersectClip);
    p->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    p->drawText(QPoint(r.left(), r.top() + (r.height() - fm.height()) / 2 + fm.ascent()), text);
    p->restore();
  }
};

// A list's rows in the order shown, read by an export on its own thread.
class TListSnapshot : public TExportTable {
 public:
  TListSnapshot(std::shared_ptr<const TCallStore> store, std::vector<uint32_t> order)
      : FStore(std::move(store)), FOrder(std::move(order)) {
    for (int c = 0; c < TCallListModel::ColumnCount; ++c) FCaptions[c] = TCallListModel::Caption(c);
  }
  int ColumnCount() const override { return TCallListModel::ColumnCount; }
  std::size_t RowCount() const override { return FOrder.size(); }
  QString Header(int column) const override { return FCaptions[column]; }
  QString Cell(std::size_t row, int column) const override {
    return TCallListModel::CellText(*FStore, FOrder[row], column);
  }

 private:
  std::shared_ptr<const TCallStore> FStore;
  std::vector<uint32_t> FOrder;
  QString FCaptions[TCallListModel::ColumnCount];
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// The model

struct TCallListModel::TSortJob {
  std::thread thread;
  std::atomic<bool> done{false};
};

TCallListModel::TCallListModel(QObject* parent) : QAbstractTableModel(parent) {}

TCallListModel::~TCallListModel() {
  for (auto& job : FSorts)
    if (job->thread.joinable()) job->thread.join();
}

void TCallListModel::ReapSorts() {
  for (auto it = FSorts.begin(); it != FSorts.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = FSorts.erase(it);
    } else {
      ++it;
    }
  }
}

void TCallListModel::SortDone(unsigned generation, std::shared_ptr<std::vector<uint32_t>> order) {
  ReapSorts();
  if (generation != FGeneration) return;
  emit layoutAboutToBeChanged();
  FOrder = std::move(*order);
  emit layoutChanged();
  FSorting = false;
}

int TCallListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FOrder.size());
}

int TCallListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QString TCallListModel::Caption(int column) {
  static const TLangString texts[ColumnCount] = {lsCallColAgent, lsCallColPartner,   lsCallColStart,
                                                  lsCallColEnd,   lsCallColDuration, lsCallColRecordFile};
  return column >= 0 && column < ColumnCount ? CallListText(texts[column]) : QString();
}

int TCallListModel::DefaultWidth(int column) {
  static const int widths[ColumnCount] = {120, 160, 160, 160, 120, 780};
  return column >= 0 && column < ColumnCount ? widths[column] : 0;
}

QString TCallListModel::DurationText(int seconds) {
  const long long s = ((static_cast<long long>(seconds) % 86400) + 86400) % 86400;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return QString::fromLatin1(buf);
}

QString TCallListModel::CellText(const TCallStore& s, uint32_t index, int column) {
  const TCallRow& r = s.Row(index);
  switch (column) {
    case 0: return s.Name(r.user);
    case 1: return s.Text(r.partner);
    case 2: return OleDateToText(r.callstartdate);
    case 3: return OleDateToText(r.callenddate);
    case 4: return DurationText(r.callduration);
    case 5:
      switch (r.isupload) {
        case 0: return CallListText(lsStatusNotRecorded);
        case 1: return s.RecordFileName(index);
        case 2: return CallListText(lsStatusRecordFailed);
        default: return QString();  // an unknown state has no sixth cell
      }
    default: return QString();
  }
}

QVariant TCallListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return QVariant();
  // Nothing is read any more once the window has begun to close.
  if (!index.isValid() || AppState::IsClosing() || !FStore) return QVariant();
  const auto row = static_cast<std::size_t>(index.row());
  if (row >= FOrder.size()) return QVariant();
  return CellText(*FStore, FOrder[row], index.column());
}

QVariant TCallListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
    return Caption(section);
  if (orientation == Qt::Vertical && role == Qt::DisplayRole) return section + 1;
  return QVariant();
}

void TCallListModel::SetStore(std::shared_ptr<const TCallStore> store) {
  beginResetModel();
  ++FGeneration;
  FSorting = false;
  FLoading = false;
  FPendingSortColumn = -1;
  FStore = std::move(store);
  FOrder.resize(FStore ? FStore->Size() : 0);
  for (std::size_t i = 0; i < FOrder.size(); ++i) FOrder[i] = static_cast<uint32_t>(i);
  endResetModel();
}

void TCallListModel::BeginLoad(std::shared_ptr<const TCallStore> store) {
  SetStore(nullptr);
  FStore = std::move(store);
  FLoading = true;
}

void TCallListModel::Append(std::size_t count) {
  if (!FLoading || count <= FOrder.size()) return;
  const std::size_t from = FOrder.size();
  // One insertion per part read: the views only learn the new row count.
  beginInsertRows(QModelIndex(), static_cast<int>(from), static_cast<int>(count - 1));
  FOrder.resize(count);
  for (std::size_t i = from; i < count; ++i) FOrder[i] = static_cast<uint32_t>(i);
  endInsertRows();
}

void TCallListModel::EndLoad(std::size_t count) {
  if (!FLoading) return;
  Append(count);
  FLoading = false;
  if (FPendingSortColumn >= 0) {
    const int column = FPendingSortColumn;
    FPendingSortColumn = -1;
    Sort(column, FPendingSortAscending);
  }
}

bool TCallListModel::Sort(int column, bool ascending) {
  if (column < 0 || column >= ColumnCount) return false;
  if (FLoading) {
    // Sorting a part would be undone by the rows still to come.
    FPendingSortColumn = column;
    FPendingSortAscending = ascending;
    return true;
  }
  if (FStore && FOrder.size() > InlineSortRows) {
    ReapSorts();
    const unsigned generation = ++FGeneration;
    FSorting = true;
    auto order = std::make_shared<std::vector<uint32_t>>(FOrder);
    auto job = std::make_unique<TSortJob>();
    TSortJob* j = job.get();
    j->thread = std::thread([this, j, store = FStore, order, column, ascending, generation] {
      SortCallOrder(*store, *order, column, ascending);
      QMetaObject::invokeMethod(
          this, [this, generation, order] { SortDone(generation, order); }, Qt::QueuedConnection);
      j->done = true;
    });
    FSorts.push_back(std::move(job));
    return true;
  }
  emit layoutAboutToBeChanged();
  if (FStore) SortCallOrder(*FStore, FOrder, column, ascending);
  // The views hold no rows of their own: row i shows the record now at position i.
  emit layoutChanged();
  return true;
}

int TCallListModel::CellCount(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= FOrder.size()) return 0;
  const int state = FStore->Row(FOrder[static_cast<std::size_t>(row)]).isupload;
  return state >= 0 && state <= 2 ? 6 : 5;
}

QString TCallListModel::Cell(int row, int column) const {
  if (row < 0 || static_cast<std::size_t>(row) >= FOrder.size()) return QString();
  return CellText(*FStore, FOrder[static_cast<std::size_t>(row)], column);
}

QString TCallListModel::RecordFileName(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= FOrder.size()) return QString();
  return FStore->RecordFileName(FOrder[static_cast<std::size_t>(row)]);
}

tCallModel TCallListModel::Record(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= FOrder.size()) return tCallModel();
  return FStore->Model(FOrder[static_cast<std::size_t>(row)]);
}

QStringList TCallListModel::RecordFileNames() const {
  QStringList files;
  files.reserve(static_cast<qsizetype>(FOrder.size()));
  for (uint32_t i : FOrder) files << FStore->RecordFileName(i);
  return files;
}

std::shared_ptr<TExportTable> TCallListModel::Snapshot() const {
  if (!FStore) return std::make_shared<TListSnapshot>(std::make_shared<TCallStore>(), std::vector<uint32_t>());
  return std::make_shared<TListSnapshot>(FStore, FOrder);
}

// ---------------------------------------------------------------------------------------------
// The pages

struct TCallListsMgr::TJob {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> done{false};
};


TCallListsMgr::TCallListsMgr(QWidget* todayPage, QWidget* historyPage, QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("CallListsMgr"));
  FToday = new TCallListModel(this);
  FHistory = new TCallListModel(this);

  // A page may come with a box layout of its own (the main window's tabs do); it is used as it is.
  auto pageLayout = [](QWidget* page) {
    if (auto* box = qobject_cast<QBoxLayout*>(page->layout())) return box;
    delete page->layout();
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    return static_cast<QBoxLayout*>(box);
  };
  QBoxLayout* todayLayout = pageLayout(todayPage);
  lvRecentCallList = MakeView(todayPage, QStringLiteral("lvRecentCallList"), FToday);
  lvRecentCallList->setAccessibleName(CallListText(lsTabTodayCalls).trimmed());
  todayLayout->addWidget(lvRecentCallList);

  QBoxLayout* historyLayout = pageLayout(historyPage);
  historyLayout->setSpacing(0);
  BuildQueryPanel(historyPage);
  historyLayout->addWidget(pnlQuery);
  lvCallList = MakeView(historyPage, QStringLiteral("lvCallList"), FHistory);
  lvCallList->setAccessibleName(CallListText(lsTabCallHistory).trimmed());
  historyLayout->addWidget(lvCallList);

  PMCallList = new QMenu(lvCallList);
  PMCallList->setObjectName(QStringLiteral("PMCallList"));
  connect(PMCallList, &QMenu::aboutToShow, this, &TCallListsMgr::BuildCallMenu);

  PlayRecording = [](const QString& file) { TASyncAction::Start(TASyncAction::akOpenFile, file); };
  ShowRecordingInFolder = [](const QString& file) { TShellUtils::SelectInExplorer(file); };
  // Without a page control: the tab whose list is on screen.
  ActiveTabIndex = [this] {
    if (lvRecentCallList->isVisible()) return 1;
    if (lvCallList->isVisible()) return 2;
    return 0;
  };

  FCopyTimer = new QTimer(this);
  FCopyTimer->setInterval(250);  // a few updates a second, however fast files go
  connect(FCopyTimer, &QTimer::timeout, this, &TCallListsMgr::UpdateCopyProgress);

  FTodayTimer = new QTimer(this);
  FTodayTimer->setSingleShot(true);
  connect(FTodayTimer, &QTimer::timeout, this, &TCallListsMgr::StartTodayLoad);
  FTodayClock.start();
}

TCallListsMgr::~TCallListsMgr() {
  for (auto& job : FJobs) *job->cancel = true;
  for (auto& job : FJobs)
    if (job->thread.joinable()) job->thread.join();
  if (FExportThread.joinable()) FExportThread.join();
  if (FCopy) FCopy->StopAndWait();
}

QTableView* TCallListsMgr::MakeView(QWidget* page, const QString& name, TCallListModel* model) {
  auto* view = new QTableView(page);
  view->setObjectName(name);
  view->setModel(model);
  view->setItemDelegate(new TCallCellDelegate(view));
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSortingEnabled(false);  // the header click sorts with the comparisons of uSortUnit
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setAlternatingRowColors(true);
  view->verticalHeader()->setVisible(false);
  // Fixed row heights: the view never measures rows, so a million of them cost nothing.
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view->verticalHeader()->setDefaultSectionSize(22);
  view->horizontalHeader()->setSectionsClickable(true);
  view->horizontalHeader()->setHighlightSections(false);
  view->horizontalHeader()->setStretchLastSection(false);
  view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // "MS Sans Serif" is narrow; where it is missing, a face of the same width class, so that a time
  // "yyyy-MM-dd hh:mm:ss" still fits its 160-pixel column (a wide fallback cut the seconds off).
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans Condensed")});
  font.setPixelSize(16);
  font.setStyleStrategy(QFont::PreferNoShaping);
  view->setFont(font);
  SetupCallColumns(view);
  connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this, view](int column) { SortList(view, column); });
  view->viewport()->installEventFilter(this);
  return view;
}

void TCallListsMgr::SetupCallColumns(QTableView* view) {
  if (!view || !view->model()) return;
  for (int c = 0; c < TCallListModel::ColumnCount; ++c) view->setColumnWidth(c, TCallListModel::DefaultWidth(c));
}

void TCallListsMgr::BuildQueryPanel(QWidget* page) {
  pnlQuery = new QWidget(page);
  pnlQuery->setObjectName(QStringLiteral("pnlQuery"));
  pnlQuery->setFixedHeight(94);
  auto* rows = new QVBoxLayout(pnlQuery);
  rows->setContentsMargins(8, 4, 8, 4);
  rows->setSpacing(4);
  auto row = [&] {
    auto* l = new QHBoxLayout;
    l->setSpacing(6);
    rows->addLayout(l);
    return l;
  };
  auto label = [&](QHBoxLayout* l, const QString& text, QWidget* buddy) {
    auto* w = new QLabel(text, pnlQuery);
    w->setBuddy(buddy);
    l->addWidget(w);
  };
  auto named = [](QWidget* w, const char* objectName, const QString& accessible) {
    w->setObjectName(QString::fromLatin1(objectName));
    w->setAccessibleName(accessible);
  };

  QHBoxLayout* r1 = row();
  dtpStartDate = new QDateEdit(pnlQuery);
  dtpEndDate = new QDateEdit(pnlQuery);
  for (QDateEdit* d : {dtpStartDate, dtpEndDate}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    d->setMinimumWidth(130);
  }
  named(dtpStartDate, "dtpStartDate", QStringLiteral("通话时间 起"));
  named(dtpEndDate, "dtpEndDate", QStringLiteral("通话时间 止"));
  label(r1, QStringLiteral("通话时间:"), dtpStartDate);
  r1->addWidget(dtpStartDate);
  label(r1, QStringLiteral("至"), dtpEndDate);
  r1->addWidget(dtpEndDate);
  r1->addStretch(1);

  QHBoxLayout* r2 = row();
  EdtDurationMix = new QLineEdit(pnlQuery);
  EdtDurationMax = new QLineEdit(pnlQuery);
  for (QLineEdit* e : {EdtDurationMix, EdtDurationMax}) {
    // At most nine digits: no value typed can overflow a 32-bit number and empty the history.
    e->setMaxLength(9);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), e));
    e->setFixedWidth(130);
    e->installEventFilter(this);
  }
  named(EdtDurationMix, "EdtDurationMix", QStringLiteral("通话时长 最小"));
  named(EdtDurationMax, "EdtDurationMax", QStringLiteral("通话时长 最大"));
  label(r2, QStringLiteral("通话时长:"), EdtDurationMix);
  r2->addWidget(EdtDurationMix);
  label(r2, QStringLiteral("至"), EdtDurationMax);
  r2->addWidget(EdtDurationMax);
  r2->addStretch(1);

  QHBoxLayout* r3 = row();
  edtPartnerSkypeID = new QLineEdit(pnlQuery);
  edtPartnerSkypeID->setFixedWidth(160);
  named(edtPartnerSkypeID, "edtPartnerSkypeID", QStringLiteral("呼叫号码"));
  label(r3, QStringLiteral("呼叫号码:"), edtPartnerSkypeID);
  r3->addWidget(edtPartnerSkypeID);
  cbUsername = new QComboBox(pnlQuery);
  cbUsername->setEditable(false);
  cbUsername->setMinimumWidth(140);
  named(cbUsername, "cbUsername", CallListText(lsCallColAgent));
  // On Linux the accessibility bridge names a drop-down list by its current entry and looks for a
  // label beside it; this one has none, so what it is for goes into the description too.
  cbUsername->setAccessibleDescription(CallListText(lsCallColAgent));
  r3->addWidget(cbUsername);
  btnQuery = new QPushButton(QStringLiteral("查询"), pnlQuery);
  btnExportExcel = new QPushButton(QStringLiteral("导出到Excel"), pnlQuery);
  btnSaveRecordFile = new QPushButton(QStringLiteral("另存录音文件"), pnlQuery);
  named(btnQuery, "btnQuery", btnQuery->text());
  named(btnExportExcel, "btnExportExcel", btnExportExcel->text());
  named(btnSaveRecordFile, "btnSaveRecordFile", btnSaveRecordFile->text());
  r3->addWidget(btnQuery);
  r3->addWidget(btnExportExcel);
  r3->addWidget(btnSaveRecordFile);
  r3->addStretch(1);

  connect(btnQuery, &QPushButton::clicked, this, &TCallListsMgr::RunHistoryQuery);
  connect(btnExportExcel, &QPushButton::clicked, this, &TCallListsMgr::ExportHistory);
  connect(btnSaveRecordFile, &QPushButton::clicked, this, &TCallListsMgr::SaveRecordFiles);
}

// ---------------------------------------------------------------------------------------------
// Loading

void TCallListsMgr::StartLoad(bool today, const TDataFilter& filter) {
  ReapJobs();
  const unsigned generation = today ? ++FTodayGeneration : ++FHistoryGeneration;
  if (today) FTodayRunning = true;
  auto job = std::make_unique<TJob>();
  auto store = std::make_shared<TCallStore>();
  // The history (up to every call there is) is shown part by part as it is read; today's list is
  // replaced in one go, so a reload never shows it shorter than it was.
  if (!today) {
    FHistory->BeginLoad(store);
    FHistoryCancel = job->cancel;
    FHistoryFirstMs = -1;
  }
  TJob* j = job.get();
  const std::size_t partRows = std::max<std::size_t>(1, HistoryPartRows);
  const qint64 partMs = HistoryPartMs;
  job->thread = std::thread([this, j, today, filter, generation, store, partRows, partMs]() mutable {
    bool ok = true;
    // From the first row on: the time before it is spent waiting for the database (a long history
    // read, a write), which says nothing about what a reload costs.
    QElapsedTimer reading, lastPart;
    std::size_t rows = 0;
    const std::atomic<bool>& cancel = *j->cancel;
    try {
      if (DataModule1) {
        auto visit = [&](const TCallRowRef& r) {
          if (!reading.isValid()) reading.start();
          store->Add(r);
          // The first rows at once, then a part every few frames: each part costs the window one
          // insertion, however many rows it has.
          if (!today && ++rows % partRows == 0 && (!lastPart.isValid() || lastPart.elapsed() >= partMs)) {
            lastPart.start();
            QMetaObject::invokeMethod(
                this, [this, generation, rows] { HistoryRowsRead(generation, rows); }, Qt::QueuedConnection);
          }
          return !cancel.load(std::memory_order_relaxed);
        };
        if (today)
          DataModule1->LoadTodayCalls(visit);
        else
          DataModule1->QueryCalls(filter, visit);
      }
      store->Shrink();
    } catch (const std::exception& e) {
      // A failed read leaves the list empty, without a message.
      Log({today ? "ReloadTodayCalls:" : "RunHistoryQuery:", e.what()}, LOG_ERROR);
      ok = false;
    }
    if (!ok) store = std::make_shared<TCallStore>();
    const qint64 readMs = reading.isValid() ? reading.elapsed() : 0;
    if (!cancel)
      QMetaObject::invokeMethod(
          this, [this, today, generation, store, readMs] { LoadDone(today, generation, store, readMs); },
          Qt::QueuedConnection);
    j->done = true;
  });
  FJobs.push_back(std::move(job));
}

void TCallListsMgr::HistoryRowsRead(unsigned generation, std::size_t count) {
  if (generation != FHistoryGeneration) return;
  FHistory->Append(count);
  if (FHistoryFirstMs < 0) FHistoryFirstMs = FHistoryClock.elapsed();
  emit HistoryRowsShown(static_cast<int>(FHistory->Count()));
}

void TCallListsMgr::LoadDone(bool today, unsigned generation, std::shared_ptr<TCallStore> store, qint64 readMs) {
  ReapJobs();
  if (today) {
    if (generation != FTodayGeneration) return;
    FToday->SetStore(std::move(store));
    FTodayRunning = false;
    const qint64 now = FTodayClock.elapsed();
    FTodayReadyMs = now + std::max<qint64>(TodayReloadPauseMs, readMs);
    if (FTodayStale) FTodayTimer->start(static_cast<int>(FTodayReadyMs - now));
    emit TodayLoaded();
  } else {
    if (generation != FHistoryGeneration) return;  // a later query replaced this one
    FHistoryCancel.reset();
    if (store == FHistory->Store())
      FHistory->EndLoad(store->Size());
    else
      FHistory->SetStore(std::move(store));  // the read failed: an empty list
    const qint64 all = FHistoryClock.elapsed();
    if (FHistoryFirstMs < 0) FHistoryFirstMs = all;
    emit HistoryRowsShown(static_cast<int>(FHistory->Count()));
    Log({"RunHistoryQuery:", static_cast<qint64>(FHistory->Count()), "rows, the first shown after",
         FHistoryFirstMs, "ms, all after", all, "ms"});
    emit HistoryLoaded();
  }
}

void TCallListsMgr::ReapJobs() {
  for (auto it = FJobs.begin(); it != FJobs.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = FJobs.erase(it);
    } else {
      ++it;
    }
  }
}

bool TCallListsMgr::LoadsRunning() const {
  if (FTodayRunning || FTodayStale || FHistoryQueued > 0 || FToday->Sorting() || FHistory->Sorting()) return true;
  for (const auto& job : FJobs)
    if (!job->done) return true;
  // A finished job whose rows are still on their way to the window thread.
  return !FJobs.empty();
}

bool TCallListsMgr::Copying() const { return FCopy && !FCopy->Finished(); }

bool TCallListsMgr::Busy() const { return LoadsRunning() || FExportRunning || Copying(); }

bool TCallListsMgr::WaitLoaded(int ms) {
  QElapsedTimer t;
  t.start();
  while (LoadsRunning()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ReapJobs();
    if (LoadsRunning()) QThread::msleep(1);
  }
  return true;
}

void TCallListsMgr::ReloadTodayCalls() {
  // Called for every stored call while its agent waits: only marks the list. A reload under way, or
  // one already due, takes the request along.
  if (FTodayStale) return;
  FTodayStale = true;
  if (FTodayRunning) return;  // LoadDone schedules the next one
  FTodayTimer->start(static_cast<int>(std::max<qint64>(0, FTodayReadyMs - FTodayClock.elapsed())));
}

void TCallListsMgr::StartTodayLoad() {
  if (!FTodayStale || FTodayRunning) return;
  FTodayStale = false;
  StartLoad(true, TDataFilter{});
}

bool TCallListsMgr::ReadQueryPanel(TDataFilter& f) const {
  f = TDataFilter{};
  if (cbUsername->currentIndex() > 0) f.UserName = cbUsername->currentText();
  f.PartnerSkypeId = edtPartnerSkypeID->text();
  auto number = [](const QLineEdit* e, int32_t& out) {
    const QString t = e->text().trimmed();
    if (t.isEmpty()) return true;
    bool ok = false;
    out = t.toInt(&ok);
    return ok;
  };
  if (!number(EdtDurationMix, f.MinDuration) || !number(EdtDurationMax, f.MaxDuration)) return false;
  if (f.MinDuration > f.MaxDuration) f.MaxDuration = f.MinDuration;
  f.StartDate = DateToOle(dtpStartDate->date());
  f.EndDate = DateToOle(dtpEndDate->date());
  return true;
}

void TCallListsMgr::RunHistoryQuery() {
  FHistory->Clear();
  const unsigned generation = ++FHistoryGeneration;  // a query still running shows nothing any more
  // and gives the database free at its next row.
  if (FHistoryCancel) *FHistoryCancel = true;
  FHistoryCancel.reset();
  FHistoryClock.start();
  TDataFilter filter;
  if (!ReadQueryPanel(filter)) return;  // the list stays empty and the panel as it is
  // The panel is reset before the read starts, so its own short reads never wait behind it.
  ResetQueryPanel();
  // The read starts from the event loop, after a reload of today's list asked for in the same turn
  // (the window's start and a reload of everything ask for both): today's rows then come first
  // instead of waiting for the whole history, which holds the database for seconds.
  ++FHistoryQueued;
  QMetaObject::invokeMethod(
      this,
      [this, generation, filter] {
        --FHistoryQueued;
        if (generation != FHistoryGeneration) return;  // a later query replaced this one
        if (FTodayStale && !FTodayRunning && FTodayClock.elapsed() >= FTodayReadyMs) StartTodayLoad();
        StartLoad(false, filter);
      },
      Qt::QueuedConnection);
}

void TCallListsMgr::ResetQueryPanel() {
  double first = FFirstDay, last = FLastDay;
  if (DataModule1 && DataModule1->GetCallDateRange(first, last)) {
    FFirstDay = first;
    FLastDay = last;
  } else if (FFirstDay == 0) {
    FFirstDay = FLastDay = NowOleDate();
  }
  dtpStartDate->setDate(OleToDate(FFirstDay));
  dtpEndDate->setDate(OleToDate(FLastDay));
  EdtDurationMix->clear();
  EdtDurationMax->clear();
  edtPartnerSkypeID->clear();
  FillAgentFilter();
}

void TCallListsMgr::FillAgentFilter() {
  cbUsername->clear();
  cbUsername->addItem(CallListText(lsAllAgents));
  tUserList users;
  if (DataModule1 && DataModule1->LoadAllUsers(users) > 0)
    for (const tUserInfoModel& u : users) cbUsername->addItem(u.username);
  cbUsername->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------------------------
// Sorting and the popup menu

void TCallListsMgr::SortList(QTableView* view, int column) {
  auto* model = qobject_cast<TCallListModel*>(view ? view->model() : nullptr);
  if (!model || !model->Sort(column, SortAscending)) return;
  SortAscending = !SortAscending;
}

void TCallListsMgr::BuildCallMenu() {
  PMCallList->clear();
  struct TItem {
    TLangString text;
    const char* name;
  };
  static const TItem items[] = {{lsPlayRecording, "sCALLMENU_PLAY"}, {lsOpenFileLocation, "sCALLMENU_OPENFILE"}};
  int tag = 1;
  for (const TItem& item : items) {
    QAction* a = PMCallList->addAction(CallListText(item.text));
    a->setObjectName(QString::fromLatin1(item.name));
    a->setData(tag++);
    a->setEnabled(true);
    connect(a, &QAction::triggered, this, [this, a] { RunCallMenuItem(a); });
  }
}

void TCallListsMgr::RunCallMenuItem(QObject* sender) {
  auto* item = qobject_cast<QAction*>(sender);
  if (!item) return;
  const bool todayTab = ActiveTabIndex && ActiveTabIndex() == 1;
  QTableView* view = todayTab ? lvRecentCallList : lvCallList;
  TCallListModel* model = todayTab ? FToday : FHistory;
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  const QString file = model->RecordFileName(rows.first().row());
  if (file.isEmpty()) return;
  if (item->objectName() == QLatin1String("sCALLMENU_PLAY")) {
    if (PlayRecording) PlayRecording(file);
  } else if (item->objectName() == QLatin1String("sCALLMENU_OPENFILE")) {
    if (ShowRecordingInFolder) ShowRecordingInFolder(file);
  }
}

void TCallListsMgr::PopupAt(QTableView* view, const QPoint& pos) {
  if (!view->selectionModel() || !view->selectionModel()->hasSelection()) return;
  PMCallList->popup(view->viewport()->mapToGlobal(pos));
}

bool TCallListsMgr::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == EdtDurationMix || watched == EdtDurationMax)) {
    // Only the ten digits are typed; every other character, Backspace included, is dropped.
    // Keys that type nothing (arrows, Delete) and focus moves stay.
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (text.isEmpty() || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
        key->key() == Qt::Key_Delete)
      return false;
    return !(text.size() == 1 && text[0] >= u'0' && text[0] <= u'9');
  }
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    QTableView* view = watched == lvRecentCallList->viewport() ? lvRecentCallList
                       : watched == lvCallList->viewport()     ? lvCallList
                                                               : nullptr;
    if (view && mouse->button() == Qt::RightButton) {
      // After the view has handled the press (it selects the row under the pointer).
      const QPoint pos = mouse->position().toPoint();
      QMetaObject::invokeMethod(this, [this, view, pos] { PopupAt(view, pos); }, Qt::QueuedConnection);
    }
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Export and copy

void TCallListsMgr::ExportHistory() {
  if (FExportRunning) return;
  const QString file = TExcelExport::AskFileName(lvCallList->window());
  if (file.isEmpty()) return;
  std::shared_ptr<TExportTable> table = FHistory->Snapshot();
  if (FExportThread.joinable()) FExportThread.join();
  FExportRunning = true;
  btnExportExcel->setEnabled(false);
  // Written on a thread: a long list takes seconds and the window must stay usable meanwhile.
  FExportThread = std::thread([this, file, table] {
    QString error;
    const bool ok = TExcelExport::Save(file, true, *table, error);
    QMetaObject::invokeMethod(
        this,
        [this, ok, error] {
          if (FExportThread.joinable()) FExportThread.join();
          FExportRunning = false;
          btnExportExcel->setEnabled(true);
          if (!ok) ShowError(lvCallList->window(), error);
          emit ExportFinished(ok);
        },
        Qt::QueuedConnection);
  });
}

void TCallListsMgr::SaveRecordFiles() {
  const QString folder = TShellUtils::BrowseForFolder(lvCallList->window(), CallListText(lsChooseSaveFolder));
  if (folder.isEmpty()) return;
  if (FCopy) FCopy->StopAndWait();  // a finished run: its thread is joined here
  FCopy = std::make_unique<TFileCopyThread>(FHistory->RecordFileNames(), folder);
  btnSaveRecordFile->setEnabled(false);
  FCopyTimer->start();
  UpdateCopyProgress();
}

void TCallListsMgr::UpdateCopyProgress() {
  if (!FCopy) return;
  if (FCopy->Finished()) {
    FCopyTimer->stop();
    emit StatusTextChanged(QString());
    return;
  }
  emit StatusTextChanged(QStringLiteral("正在另存录音文件: %1 / %2")
                             .arg(FCopy->Succeeded() + FCopy->Failed())
                             .arg(FCopy->Total()));
}

void TCallListsMgr::CopyFinished(int failed) {
  btnSaveRecordFile->setEnabled(true);
  if (failed > 0) ShowError(lvCallList->window(), CallListText(lsCopyFilesFailed));
}
