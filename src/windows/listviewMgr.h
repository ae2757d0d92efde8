#pragma once
// The call lists of the main window: today's calls (tab 1, lvRecentCallList) and the call history
// with its query panel (tab 2, lvCallList). TCallListModel shows a compact list of calls and formats
// a row only when a view asks for it; TCallListsMgr builds both tab pages into the pages the main
// window gives it and runs the loads, the sort by header click, the popup menu, the spreadsheet
// export and the copy of recordings.
//
// Loads run on a thread of their own (a history of a million calls takes seconds), so the window
// never waits on them; Busy() tells whether one is under way. ReloadTodayCalls only marks today's
// list stale: it is called for every stored call, on the window thread while the agent that stored
// it waits. The reload itself follows from the event loop, and requests that come while one is
// under way or during the pause after it are merged into one.
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "uLangStrings.h"

#include "uCallStore.h"
#include "uDataModule.h"

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class QWidget;
class TExportTable;
class TFileCopyThread;

// Language string `index`, empty when there is no language manager.
QString CallListText(TLangString index);

class TCallListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int ColumnCount = 6;

  // Lists longer than this are sorted on a thread: a header click on the whole history must not
  // hold up the window.
  static inline std::size_t InlineSortRows = 100000;

  explicit TCallListModel(QObject* parent = nullptr);
  // Waits for a sort still running.
  ~TCallListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Shows `store` in its own order (a null store: no rows).
  void SetStore(std::shared_ptr<const TCallStore> store);
  // A load that is still filling `store` on another thread: no rows yet. Append shows each part
  // as it is read, in load order; EndLoad ends the load.
  void BeginLoad(std::shared_ptr<const TCallStore> store);
  // The first `count` rows of the store can be read now.
  void Append(std::size_t count);
  // The load has read all its `count` rows. A sort asked for while it ran (only the last click
  // counts: a sort orders the whole list anew) is done now.
  void EndLoad(std::size_t count);
  bool Loading() const { return FLoading; }
  void Clear() { SetStore(nullptr); }
  std::size_t Count() const { return FOrder.size(); }
  // The rows shown, in load order (null when there are none).
  const std::shared_ptr<const TCallStore>& Store() const { return FStore; }

  // Sorts by column 0..5 with the shared direction; false (nothing done) for another column. A long
  // list shows its new order when the sorting thread is done (Sorting() until then); a list still
  // loading is sorted when its last row is in.
  bool Sort(int column, bool ascending);
  bool Sorting() const { return FSorting; }

  // Column captions: language strings 17, 18, 19, 20, 22, 21.
  static QString Caption(int column);
  static int DefaultWidth(int column);
  // The text of a cell as the list shows it; a recording state other than 0, 1 or 2 has no
  // sixth cell (empty text).
  static QString CellText(const TCallStore& store, uint32_t index, int column);
  // "hh:mm:ss" of the seconds modulo one day (negative values count back from midnight).
  static QString DurationText(int seconds);
  // Cells row `row` has: 6, or 5 when the recording state is unknown.
  int CellCount(int row) const;

  QString Cell(int row, int column) const;
  // recordfilename of the row; empty for a row that does not exist.
  QString RecordFileName(int row) const;
  tCallModel Record(int row) const;
  // Every row's recordfilename in list order (rows without a recording give empty entries).
  QStringList RecordFileNames() const;
  // What the list shows now, for an export on another thread.
  std::shared_ptr<TExportTable> Snapshot() const;

 private:
  struct TSortJob;
  void SortDone(unsigned generation, std::shared_ptr<std::vector<uint32_t>> order);
  void ReapSorts();

  std::shared_ptr<const TCallStore> FStore;
  std::vector<uint32_t> FOrder;
  unsigned FGeneration = 0;  // a new store or a later sort makes a running sort's result stale
  bool FSorting = false;
  bool FLoading = false;
  int FPendingSortColumn = -1;
  bool FPendingSortAscending = false;
  std::vector<std::unique_ptr<TSortJob>> FSorts;
};

class TCallListsMgr : public QObject {
  Q_OBJECT
 public:
  // Builds the today page into `todayPage` and the history page (query panel and list) into
  // `historyPage`. Nothing is loaded yet: the main window calls ResetQueryPanel, RunHistoryQuery
  // and ReloadTodayCalls once the database is open.
  TCallListsMgr(QWidget* todayPage, QWidget* historyPage, QObject* parent = nullptr);
  // Stops loads, the export and a running copy (between two files) and waits for them.
  ~TCallListsMgr() override;

  // The six columns with their captions and widths.
  static void SetupCallColumns(QTableView* view);

  // Marks today's list stale; the reload starts from the event loop (at once when none ran lately).
  void ReloadTodayCalls();
  // The shortest pause between two reloads of today's list; after a reload whose rows took longer
  // to read the pause is as long, so stored calls never keep the database busy with reloads more
  // than half the time.
  static inline int TodayReloadPauseMs = 100;
  // A history load hands its rows to the window in parts: the first after HistoryPartRows rows,
  // then at most every HistoryPartMs (checked every HistoryPartRows rows).
  static inline std::size_t HistoryPartRows = 256;
  static inline int HistoryPartMs = 100;
  // False when a duration cannot be read (the query does not run).
  bool ReadQueryPanel(TDataFilter& filter) const;
  void RunHistoryQuery();
  void ResetQueryPanel();
  void FillAgentFilter();

  // The header click of either list: sorts with SortAscending, then inverts it.
  void SortList(QTableView* view, int column);

  void BuildCallMenu();
  // The action of a popup item on the selected row of the active tab's list.
  void RunCallMenuItem(QObject* sender);

  // Export button: asks for the file, then writes it on a thread; a failure shows an error box.
  void ExportHistory();
  // btnSaveRecordFile: asks for a folder and starts the copy of every history row's recording.
  void SaveRecordFiles();
  // cmdCopyFinished (the main window forwards it): enables btnSaveRecordFile again; a failed copy
  // shows language string 64.
  void CopyFinished(int failed);

  // A load, an export or a copy is under way.
  bool Busy() const;
  bool LoadsRunning() const;
  bool Exporting() const { return FExportRunning; }
  bool Copying() const;
  // For tests and benchmarks: waits (handling events) until no load is under way; false when
  // `ms` passed first.
  bool WaitLoaded(int ms);

  // Hooks the main window sets: the index of its active tab (popup menu), and the shell actions of
  // the two menu items (tests replace them).
  std::function<int()> ActiveTabIndex;
  std::function<void(const QString&)> PlayRecording;
  std::function<void(const QString&)> ShowRecordingInFolder;

  TCallListModel* TodayModel() const { return FToday; }
  TCallListModel* HistoryModel() const { return FHistory; }
  QTableView* lvRecentCallList = nullptr;
  QTableView* lvCallList = nullptr;
  QWidget* pnlQuery = nullptr;
  QDateEdit* dtpStartDate = nullptr;
  QDateEdit* dtpEndDate = nullptr;
  QLineEdit* EdtDurationMix = nullptr;
  QLineEdit* EdtDurationMax = nullptr;
  QLineEdit* edtPartnerSkypeID = nullptr;
  QComboBox* cbUsername = nullptr;
  QPushButton* btnQuery = nullptr;
  QPushButton* btnExportExcel = nullptr;
  QPushButton* btnSaveRecordFile = nullptr;
  QMenu* PMCallList = nullptr;

  double FirstCallDay() const { return FFirstDay; }
  double LastCallDay() const { return FLastDay; }

 signals:
  // Progress of a copy ("copied / total"), a few times a second; empty when it ended.
  void StatusTextChanged(const QString& text);
  // A load finished and its rows are shown.
  void TodayLoaded();
  void HistoryLoaded();
  // The history shows `rows` rows now (while it loads, after each part; `rows` grows).
  void HistoryRowsShown(int rows);
  void ExportFinished(bool ok);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TJob;
  QTableView* MakeView(QWidget* page, const QString& name, TCallListModel* model);
  void BuildQueryPanel(QWidget* page);
  void StartLoad(bool today, const TDataFilter& filter);
  void StartTodayLoad();
  // readMs: how long reading the rows took, once the database had answered.
  void LoadDone(bool today, unsigned generation, std::shared_ptr<TCallStore> store, qint64 readMs);
  // Rows 0..count-1 of the history being loaded can be shown.
  void HistoryRowsRead(unsigned generation, std::size_t count);
  void ReapJobs();
  void PopupAt(QTableView* view, const QPoint& pos);
  void UpdateCopyProgress();

  TCallListModel* FToday = nullptr;
  TCallListModel* FHistory = nullptr;
  double FFirstDay = 0;
  double FLastDay = 0;
  std::vector<std::unique_ptr<TJob>> FJobs;
  unsigned FTodayGeneration = 0;
  unsigned FHistoryGeneration = 0;
  int FHistoryQueued = 0;  // history reads asked for that have not started yet
  std::shared_ptr<std::atomic<bool>> FHistoryCancel;  // stops the history read under way
  QElapsedTimer FHistoryClock;                        // since the query was asked for
  qint64 FHistoryFirstMs = -1;
  bool FTodayRunning = false;
  bool FTodayStale = false;    // a reload was asked for and has not started yet
  QTimer* FTodayTimer = nullptr;  // starts the next reload of today's list
  qint64 FTodayReadyMs = 0;       // the next reload starts no earlier (FTodayClock)
  QElapsedTimer FTodayClock;
  std::thread FExportThread;
  std::atomic<bool> FExportRunning{false};
  std::unique_ptr<TFileCopyThread> FCopy;
  QTimer* FCopyTimer = nullptr;
};
