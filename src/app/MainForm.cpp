#include "MainForm.h"

#include "EventsManager.h"
#include "MainMenu.h"
#include "TrayUnit.h"
#include "UserControl.h"
#include "UserMgr.h"
#include "listviewMgr.h"
#include <QPushButton>
#include "uAboutForm.h"
#include "uAppState.h"
#include "uCleanDBForm.h"
#include "uClients.h"
#include "uControls.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uLog.h"
#include "uOptionsForm.h"
#include "uServerHost.h"
#include "uTcpServer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include <cstdio>

namespace {
// The main window to a screen reader: a window named by its title. The notification icon's window
// and the main menu while open are among its children: neither is a top-level object of the
// application in the accessibility tree, so without this they could not be found there.
class TMainFormAccessible : public QAccessibleWidget {
 public:
  explicit TMainFormAccessible(TAppMainForm* form) : QAccessibleWidget(form, QAccessible::Window) {}

  int childCount() const override { return QAccessibleWidget::childCount() + int(Extras().size()); }
  QAccessibleInterface* child(int index) const override {
    const int own = QAccessibleWidget::childCount();
    if (index < own) return QAccessibleWidget::child(index);
    const QList<QObject*> extras = Extras();
    index -= own;
    return index >= 0 && index < extras.size() ? QAccessible::queryAccessibleInterface(extras[index]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int own = QAccessibleWidget::indexOfChild(child);
    if (own >= 0 || !child) return own;
    const int index = int(Extras().indexOf(child->object()));
    return index < 0 ? -1 : QAccessibleWidget::childCount() + index;
  }

 private:
  // The notification icon's own window (X11; it is no top-level object of the application in the
  // tree either), then the open main menus.
  QList<QObject*> Extras() const {
    QList<QObject*> extras;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->inherits("QSystemTrayIconSys")) extras << w;
    const auto* form = static_cast<const TAppMainForm*>(widget());
    if (const TMainMenu* menu = form->MainMenu()) {
      for (QMenu* m : {menu->PMMainMenu(), menu->TrayMenu()})
        if (m && m->isVisible()) extras << m;
    }
    return extras;
  }
};

QAccessibleInterface* MainFormAccessible(const QString& key, QObject* object) {
  if (key != QLatin1String("TAppMainForm")) return nullptr;
  auto* form = qobject_cast<TAppMainForm*>(object);
  return form ? new TMainFormAccessible(form) : nullptr;
}

constexpr int KickReasonAccountDeleted = 4;
}  // namespace

TAppMainForm::TAppMainForm(TServerHost* host, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), FHost(host) {
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(MainFormAccessible);
    return true;
  }();
  (void)accessibleInstalled;
  setObjectName(QStringLiteral("AppMainForm"));
  resize(ClientWidth, ClientHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // The page control with its three tabs at the bottom edge; the panel and the lists fill them.
  FPageControl = new QTabWidget(this);
  FPageControl->setObjectName(QStringLiteral("PageControl"));
  FPageControl->setTabPosition(QTabWidget::South);
  FPageControl->setDocumentMode(true);
  for (const char* name : {"tsAgents", "tsRecentCalls", "tsCallHistory"}) {
    auto* page = new QWidget;
    page->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FPageControl->addTab(page, QString());
  }

  FMainMenu = new TMainMenu(this);
  FMainMenu->OpenOptions = [this](QWidget*) { OpenOptions(); };
  FMainMenu->OpenUserMgr = [this](QWidget*) { OpenAgentManager(); };
  FMainMenu->OpenCleanCallDB = [this](QWidget*) { OpenCleanUp(); };
  FMainMenu->OpenAbout = [this](QWidget*) { OpenAbout(); };
  FMainMenu->CloseMainWindow = [this] { ExitProgram(); };
  LayoutChrome();
}

TAppMainForm::~TAppMainForm() {
  FormClose();
  // The hub outlives the window: its handlers must not reach a window that is gone.
  if (FEventSource) FHost->Events().Unregister(FEventSource);
}

QString TAppMainForm::Text(int index) const { return FHost->Languages().GetText(index); }

void TAppMainForm::Step(const char* name) {
  if (OnStep) OnStep(QLatin1String(name));
}

bool TAppMainForm::FormCreate() {
  if (FCreated) return true;
  FCreated = true;
  Step("ApplyWindowStyle");
  ApplyWindowStyle();
  Step("ApplyTexts");
  ApplyTexts();
  Step("ConnectDatabase");
  if (!ConnectDatabase()) {
    // No list is filled and no port is opened: the program ends.
    ShowError(this, Text(lsDatabaseOpenFailed));
    return false;
  }
  SetupCallColumns();
  FPageControl->setCurrentIndex(tsAgents);
  CreateChrome();
  CreateCallLists();
  ResetQueryPanel();
  RunHistoryQuery();
  ReloadTodayCalls();
  CreateEventSource();
  CreateTrayIcon();
  LoadAgentPanel();
  Step("StartServer");
  if (!StartServer()) return false;
  const QString status = Text(lsServerRunning).replace(QLatin1String("%s"), FHost->ListenAddresses());
  SetStatusText(status);
  // Without a window the printed line is all there is to read: it names the port as well.
  std::printf("%s %s:%s\n", status.toUtf8().constData(), Text(lsOptionsListenPort).toUtf8().constData(),
              ListenPorts().toUtf8().constData());
  std::fflush(stdout);
  return true;
}

void TAppMainForm::ApplyWindowStyle() {
  // No system caption or border; a window of its own keeps the taskbar button.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

void TAppMainForm::ApplyTexts() {
  const QString title = Text(lsAppTitle);
  QGuiApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
  for (int i = 0; i < FPageControl->count(); ++i) {
    const QString caption = Text(lsTabAgents + i);
    FPageControl->setTabText(i, caption);
    // The captions carry blanks for the look of the tab; a screen reader reads the words alone.
    FPageControl->tabBar()->setAccessibleTabName(i, caption.trimmed());
  }
}

bool TAppMainForm::ConnectDatabase() { return FHost->ConnectDatabase(); }

void TAppMainForm::CreateChrome() {
  Step("CreateChrome");
  FCaptionBar = new TCaptionBar(this, this);
  FCaptionBar->setObjectName(QStringLiteral("CaptionBar"));
  FCaptionBar->SetMaximizeVisible(true);
  FCaptionBar->SetMenuVisible(true);
  FCaptionBar->OnMenu = [this](TCaptionBar*) { ShowMenuAtPointer(); };
  FStatusBar = new TMyStatusBar(this);
  FStatusBar->setObjectName(QStringLiteral("StatusBar"));
  setTabOrder(FCaptionBar, FPageControl);
  setTabOrder(FPageControl, FStatusBar);
  LayoutChrome();
  CreateAgentPanel();
}

void TAppMainForm::LayoutChrome() {
  const int w = width(), h = height();
  const int top = FCaptionBar ? TCaptionBar::NormalHeight : 0;
  const int bottom = FStatusBar ? TMyStatusBar::DefaultHeight : 0;
  if (FCaptionBar) FCaptionBar->setGeometry(0, 0, w, top);
  if (FStatusBar) FStatusBar->setGeometry(0, h - bottom, w, bottom);
  FPageControl->setGeometry(0, top, w, std::max(0, h - top - bottom));
}

void TAppMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutChrome();
}

void TAppMainForm::ShowMenuAtPointer() { FMainMenu->PopupAt(TMainMenu::MenuButtonPopupPos()); }

void TAppMainForm::CreateEventSource() {
  Step("CreateEventSource");
  FEventSource = new TEventSource(this, &FHost->Events());
  FEventSource->OnCallStored = [this](TEventSource*, const QString&) { ReloadTodayCalls(); };
  FEventSource->OnAgentDeleted = [this](TEventSource*, const QString& name) { OnAgentDeleted(name); };
  FHost->Events().SetMainCommandTarget([this](int command, std::intptr_t param) { MainCommand(command, param); });
}

void TAppMainForm::OnAgentDeleted(const QString& userName) {
  TClientManager* clients = FHost->Registry();
  if (!clients) return;
  const std::string name = userName.toStdString();
  // Only a client that is logged in with the deleted account is told to log out.
  const TClientPtr client = clients->FindClientByName(name);
  if (client && client->LoggedIn) clients->KickClient(name, KickReasonAccountDeleted);
}

void TAppMainForm::CreateTrayIcon() {
  Step("CreateTrayIcon");
  if (!TrayIcon) TrayIcon = new TTrayIconW(this);
  TrayIcon->OnClick = [tray = TrayIcon] { tray->RestoreMainWindow(); };
  TrayIcon->PopupMenu = FMainMenu->TrayMenu();
  TrayIcon->SetVisible(true);
}

bool TAppMainForm::StartServer() {
  if (FHost->StartServer()) return true;
  ShowError(this, Text(lsServerStartFailed));
  return false;
}

int TAppMainForm::GetLocalAddresses(QStringList& list) { return TServerHost::GetLocalAddresses(list); }

TTcpServer* TAppMainForm::TcpServer() const { return FHost->Listener(); }

void TAppMainForm::SetStatusText(const QString& text) {
  FStatusText = text;
  if (FStatusBar) FStatusBar->SetStatusText(text.toHtmlEscaped());
}

QString TAppMainForm::ListenPorts() const {
  QStringList ports;
  if (const TTcpServer* listener = FHost->Listener()) {
    for (const TTcpServer::TBinding& b : listener->Bindings()) {
      const QString port = QString::number(b.Port);
      if (!ports.contains(port)) ports << port;
    }
  }
  return ports.join(QLatin1Char(' '));
}

QWidget* TAppMainForm::Page(TPage page) const { return FPageControl->widget(page); }

bool TAppMainForm::event(QEvent* e) {
  if (e->type() == TMainCommandEvent::EventType) {
    const auto* command = static_cast<TMainCommandEvent*>(e);
    MainCommand(command->Command, command->Param);
    return true;
  }
  return QWidget::event(e);
}

void TAppMainForm::MainCommand(int command, std::intptr_t param) {
  switch (command) {
    case SC_MINIMIZE:
    case SC_CLOSE:
      SysCommand(command);
      break;
    case SC_MAXIMIZE:
      if (!isMaximized()) FNormalGeometry = geometry();
      SysCommand(SC_MAXIMIZE);
      // A borderless window is not always given the work area by the window system. Placing it by
      // hand ends the maximised state, which the caption bar's button needs to offer a restore.
      if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        if (geometry() != s->availableGeometry()) {
          setGeometry(s->availableGeometry());
          setWindowState(windowState() | Qt::WindowMaximized);
        }
      }
      break;
    case SC_RESTORE:
      SysCommand(SC_RESTORE);
      if (FNormalGeometry.isValid() && !isMaximized()) setGeometry(FNormalGeometry);
      break;
    case cmdCopyFinished:
      if (btnSaveRecordFile) btnSaveRecordFile->setEnabled(true);
      if (param > 0) ShowError(this, Text(lsCopyFilesFailed));
      break;
    case cmdReloadAll:
      ResetQueryPanel();
      RunHistoryQuery();
      ReloadTodayCalls();
      ReloadAgentPanel();
      break;
    case cmdOpenAgentManager:
      OpenAgentManager();
      break;
    default:
      break;  // not a command of this window
  }
}

void TAppMainForm::SysCommand(int command) {
  switch (command) {
    case SC_CLOSE:
      // Off the taskbar into the notification area; where there is none, the taskbar keeps the
      // window so that it can always be brought back.
      if (TrayIcon && TrayIcon->Visible() && TTrayIconW::IsSystemTrayAvailable()) {
        TrayIcon->HideApplicationWindow();
      } else {
        showMinimized();
      }
      break;
    case SC_MINIMIZE:
      showMinimized();
      break;
    case SC_MAXIMIZE:
      showMaximized();
      break;
    case SC_RESTORE:
      showNormal();
      break;
    default:
      break;  // moving and the rest are the window system's own
  }
}

void TAppMainForm::closeEvent(QCloseEvent* event) {
  // The exit command, or an end already under way (a quit closes every window first).
  if (FExiting || FClosed) {
    FormClose();
    event->accept();
    QCoreApplication::exit(0);
    return;
  }
  // The caption bar's close and the keyboard's close do not end the program.
  event->ignore();
  SysCommand(SC_CLOSE);
}

void TAppMainForm::ExitProgram() {
  FExiting = true;
  close();
  if (!FClosed) {  // a window that never showed gets no close event
    FormClose();
    QCoreApplication::exit(0);
  }
}

void TAppMainForm::FormClose() {
  if (FClosed) return;
  FClosed = true;
  auto guarded = [this](const char* name, const std::function<void()>& step) {
    try {
      Step(name);
      step();
    } catch (const std::exception& e) {
      Log({"FormClose:", name, e.what()}, LOG_ERROR);
    } catch (...) {
      Log({"FormClose:", name}, LOG_ERROR);
    }
  };
  guarded("SetClosing", [] { AppState::SetClosing(); });
  // The panel's loader reads the database, which the shutdown closes.
  guarded("StopAgentPanel", [this] {
    if (FAgentPanel) FAgentPanel->StopBackgroundWork();
  });
  guarded("ReleaseTrayIcon", [] {
    TTrayIconW* tray = TrayIcon;
    TrayIcon = nullptr;
    delete tray;
  });
  // The lists go before the server: their loads read the database the shutdown closes.
  guarded("ReleaseCallLists", [this] { ReleaseCallLists(); });
  guarded("ShutdownServer", [this] { ShutdownServer(); });
}

void TAppMainForm::ShutdownServer() {
  if (FEventSource) FHost->Events().SetMainCommandTarget({});
  FHost->Shutdown();
}

void TAppMainForm::OpenAbout() {
  Step("OpenAbout");
  TAboutForm::Execute(this);
}

void TAppMainForm::OpenAgentManager() {
  Step("OpenAgentManager");
  TUserMgrForm::Execute(this);
}

void TAppMainForm::OpenOptions() {
  Step("OpenOptions");
  TOptionsForm::Execute(this);
}

void TAppMainForm::OpenCleanUp() {
  Step("OpenCleanUp");
  TCleanupDBForm::Execute(this);
}

// The lists set up their own columns when they are made (CreateCallLists).
void TAppMainForm::SetupCallColumns() { Step("SetupCallColumns"); }

void TAppMainForm::CreateCallLists() {
  Step("CreateCallLists");
  FCallLists = new TCallListsMgr(Page(tsRecentCalls), Page(tsCallHistory), this);
  FCallLists->ActiveTabIndex = [this] { return FPageControl->currentIndex(); };
  btnSaveRecordFile = FCallLists->btnSaveRecordFile;
}

void TAppMainForm::ResetQueryPanel() {
  Step("ResetQueryPanel");
  if (FCallLists) FCallLists->ResetQueryPanel();
}

void TAppMainForm::RunHistoryQuery() {
  Step("RunHistoryQuery");
  if (FCallLists) FCallLists->RunHistoryQuery();
}

void TAppMainForm::ReloadTodayCalls() {
  Step("ReloadTodayCalls");
  if (FCallLists) FCallLists->ReloadTodayCalls();
}

void TAppMainForm::ReleaseCallLists() {
  TCallListsMgr* lists = FCallLists;
  FCallLists = nullptr;
  delete lists;  // waits for its loads, the export and a copy
}

void TAppMainForm::CreateAgentPanel() {
  Step("CreateAgentPanel");
  FAgentPanel = new TUserControlList(Page(tsAgents), &FHost->Events());
  FAgentPanel->setObjectName(QStringLiteral("UserControlList"));
  Page(tsAgents)->layout()->addWidget(FAgentPanel);
}

void TAppMainForm::LoadAgentPanel() {
  Step("LoadAgentPanel");
  if (FAgentPanel) FAgentPanel->LoadAgents();
}

void TAppMainForm::ReloadAgentPanel() {
  Step("ReloadAgentPanel");
  if (FAgentPanel) FAgentPanel->ReloadAgents();
}
