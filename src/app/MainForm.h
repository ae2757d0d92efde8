#pragma once
// The main window: a view over the server host. Its creation furnishes it in a fixed order (texts,
// database, call lists, chrome, agent panel, event handlers, notification icon) and last asks the
// host to listen for agents. Closing it by the caption bar or the keyboard only hides it in the
// notification area (or minimises it where the desktop has none); the main menu's exit ends the
// program.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>

class QTabWidget;
class TCallListsMgr;
class TCaptionBar;
class TEventSource;
class TMainMenu;
class TMyStatusBar;
class TServerHost;
class TTcpServer;
class TUserControlList;

class TAppMainForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int ClientWidth = 917;
  static constexpr int ClientHeight = 613;
  // The page control's tabs.
  enum TPage { tsAgents = 0, tsRecentCalls = 1, tsCallHistory = 2 };

  explicit TAppMainForm(TServerHost* host, QWidget* parent = nullptr);
  ~TAppMainForm() override;

  // Furnishes the window and starts the server. False when the program has to end (the operator
  // has been told why).
  bool FormCreate();
  bool StartServer();
  static int GetLocalAddresses(QStringList& list);
  // Closing flag, icon, server, lists; each step runs even when an earlier one failed. Runs once.
  void FormClose();
  void ShutdownServer();
  // The main menu's exit: closes the window for good, which ends the program.
  void ExitProgram();

  // UM_MAINCOMMAND: the caption bar's window commands and the other windows' requests.
  void MainCommand(int command, std::intptr_t param = 0);
  // Window commands (minimise, maximise, restore, close, move) as the window system sends them.
  void SysCommand(int command);

  void SetStatusText(const QString& text);
  QString StatusText() const { return FStatusText; }
  TTcpServer* TcpServer() const;
  TServerHost* Host() const { return FHost; }

  TCaptionBar* CaptionBar() const { return FCaptionBar; }
  TMyStatusBar* StatusBar() const { return FStatusBar; }
  QTabWidget* PageControl() const { return FPageControl; }
  // The container of a tab, where its panel or list lives.
  QWidget* Page(TPage page) const;
  TMainMenu* MainMenu() const { return FMainMenu; }
  TEventSource* EventSource() const { return FEventSource; }

  // The call lists' save-recordings button: disabled while a copy runs, enabled again when the
  // copier reports back (cmdCopyFinished).
  QPointer<QWidget> btnSaveRecordFile;

  // Test seam: called with the name of every furnishing and closing step as it begins; an
  // exception it raises counts as that step failing.
  std::function<void(const QString& step)> OnStep;

  // What the menu rows and the in-panel link open; each shows its window modally.
  void OpenAgentManager();
  void OpenOptions();
  void OpenCleanUp();
  void OpenAbout();

  // The call lists of the second and third tab.
  void SetupCallColumns();
  void CreateCallLists();
  void ResetQueryPanel();
  void RunHistoryQuery();
  void ReloadTodayCalls();
  void ReleaseCallLists();
  // The agent panel of the first tab: created, loaded the first time, reloaded on request.
  void CreateAgentPanel();
  void LoadAgentPanel();
  void ReloadAgentPanel();
  TUserControlList* AgentPanel() const { return FAgentPanel; }
  TCallListsMgr* CallLists() const { return FCallLists; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Step(const char* name);
  // The ports the server listens on, as bound (one, unless the INI asks for port 0).
  QString ListenPorts() const;
  QString Text(int index) const;
  void ApplyWindowStyle();
  void ApplyTexts();
  bool ConnectDatabase();
  void CreateChrome();
  void CreateEventSource();
  void CreateTrayIcon();
  void ShowMenuAtPointer();
  void LayoutChrome();
  void OnAgentDeleted(const QString& userName);

  TServerHost* const FHost;
  QString FStatusText;
  TCaptionBar* FCaptionBar = nullptr;
  TMyStatusBar* FStatusBar = nullptr;
  QTabWidget* FPageControl = nullptr;
  TMainMenu* FMainMenu = nullptr;
  TEventSource* FEventSource = nullptr;
  TUserControlList* FAgentPanel = nullptr;
  TCallListsMgr* FCallLists = nullptr;
  QRect FNormalGeometry;  // before the caption bar maximised the window
  bool FCreated = false;
  bool FClosed = false;
  bool FExiting = false;
};
