// Program entry: one instance only, the server host (which owns and orders everything), the main
// window, the message loop, and the orderly end.
#include <QApplication>
#include <QIcon>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <memory>

#include "MainForm.h"
#include "UrlHandlerU.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uServerHost.h"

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

  // Everything the server is made of, in its order; the window is a view over it.
  TServerHost host;
  app.setApplicationDisplayName(host.Languages().GetText(lsAppTitle));
  app.setWindowIcon(QIcon(QStringLiteral(":/images/106.png")));  // the taskbar's and the notification icon's
  // The links of the rich texts (the empty agent panel's link to the agent window) act through it.
  TUrlHandler urlHandler;
  UrlHandler = &urlHandler;

  int exitCode = 0;
  {
    TAppMainForm form(&host);
#ifndef Q_OS_WIN
    // Before the port opens: a SIGTERM that comes as soon as agents can connect still ends the
    // program in order (it is handled once the message loop runs), not by the default action.
    InstallSignalHandlers(&form);
#endif
    if (!form.FormCreate()) {
      exitCode = 1;  // a failed start is no success
    } else {
      form.show();
      exitCode = app.exec();
    }
    form.FormClose();
  }
  host.Shutdown();
  UrlHandler = nullptr;
  // Test harnesses prove they notice a failed end: this makes an orderly end fail on purpose.
  if (const QByteArray forced = qgetenv("ZELKSERVER_TEST_EXIT_CODE"); !forced.isEmpty()) exitCode = forced.toInt();
  return exitCode;
}
