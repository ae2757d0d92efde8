// Program entry: one instance only, the process-wide objects in their start-up order, the main
// window, the message loop, and the orderly end.
#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <memory>

#include "MainForm.h"
#include "uAppState.h"
#include "uClients.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uDialog.h"
#include "EventsManager.h"
#include "uLanguageManager.h"
#include "uLog.h"
#include "uTcpServer.h"

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
bool HasDisplay() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void InstallMessageBoxes() {
  TDialogMgr::SetPresenter([](TDialogMgr::TKind kind, QObject* owner, const QString& caption, const QString& text) {
    QWidget* parent = qobject_cast<QWidget*>(owner);
    QMessageBox box(kind == TDialogMgr::dkError ? QMessageBox::Critical : QMessageBox::Information, caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
  });
}

#ifndef Q_OS_WIN
// SIGTERM and SIGINT end the program as the exit command does, through the message loop.
int g_signalPipe[2] = {-1, -1};
void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
void InstallSignalHandlers(TAppMainForm* form) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, form);
  QObject::connect(notifier, &QSocketNotifier::activated, form, [form, notifier] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
    notifier->setEnabled(false);
    form->FormClose();
    QCoreApplication::quit();
  });
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}
#endif
}  // namespace

int main(int argc, char** argv) {
  // A second copy ends at once, silently, with success. Only a lock held by another copy means
  // that: when the lock cannot be made at all (temp folder unusable) the program still runs.
  QLockFile instanceLock(QDir::temp().filePath(QStringLiteral("ZelkServer.Mutex")));
  instanceLock.setStaleLockTime(0);  // only a dead owner frees the lock, never its age
  if (!instanceLock.tryLock(0) && instanceLock.error() == QLockFile::LockFailedError) return 0;
#ifndef Q_OS_WIN
  std::signal(SIGPIPE, SIG_IGN);
#endif

  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  if (HasDisplay()) InstallMessageBoxes();

  auto config = std::make_unique<TConfig>();
  Config = config.get();
  tLogManager::Open(QDir(QFileInfo(TDataModule1::DefaultDatabasePath()).absolutePath()).filePath("ZelkServer.log"));
  auto events = std::make_unique<TEventManager>();
  EventManager = events.get();
  auto ioPool = std::make_unique<TIoPool>();
  IoPool = ioPool.get();
  RaiseOpenFilesLimit();  // thousands of agents, one descriptor each
  Clients = new TClientManager;

  auto languages = std::make_unique<tLanguageManager>();
  LanguageManager = languages.get();
  Config->ApplyLanguage();
  app.setApplicationDisplayName(LanguageManager->GetText(8));

  auto dataModule = std::make_unique<TDataModule1>();
  DataModule1 = dataModule.get();

  int exitCode = 0;
  {
    TAppMainForm form;
    if (!form.FormCreate()) {
      exitCode = 1;  // a failed start is no success
    } else {
#ifndef Q_OS_WIN
      InstallSignalHandlers(&form);
#endif
      form.show();
      exitCode = app.exec();
    }
    form.FormClose();
  }

  // Shutdown order: closing flag (set by FormClose), sessions and listeners gone, then the pools.
  AppState::SetClosing();
  EventManager->Shutdown();
  ReleaseClients();
  ioPool->Stop();
  IoPool = nullptr;
  DataModule1 = nullptr;
  dataModule.reset();
  LanguageManager = nullptr;
  EventManager = nullptr;
  events.reset();
  Config = nullptr;
  tLogManager::Close();
  return exitCode;
}
