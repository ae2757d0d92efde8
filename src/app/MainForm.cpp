#include "MainForm.h"

#include "uDialog.h"
#include "uLanguageManager.h"
#include "uServerHost.h"
#include "uTcpServer.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

TAppMainForm::TAppMainForm(TServerHost* host, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), host_(host) {
  setObjectName(QStringLiteral("AppMainForm"));
  resize(917, 613);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
  setWindowTitle(host_->Languages().GetText(lsAppTitle));
}

TAppMainForm::~TAppMainForm() { FormClose(); }

bool TAppMainForm::FormCreate() {
  if (!StartServer()) return false;
  const QString status =
      host_->Languages().GetText(lsServerRunning).replace(QLatin1String("%s"), host_->ListenAddresses());
  SetStatusText(status);
  // Without a window the printed line is all there is to read: it names the port as well.
  std::printf("%s %s:%s\n", status.toUtf8().constData(),
              host_->Languages().GetText(lsOptionsListenPort).toUtf8().constData(),
              ListenPorts().toUtf8().constData());
  std::fflush(stdout);
  return true;
}

int TAppMainForm::GetLocalAddresses(QStringList& list) {
  return TServerHost::GetLocalAddresses(list);
}

bool TAppMainForm::StartServer() {
  switch (host_->Start()) {
    case TServerHost::srStarted:
      return true;
    case TServerHost::srDatabaseFailed:
      ShowError(this, host_->Languages().GetText(lsDatabaseOpenFailed));
      return false;
    case TServerHost::srListenFailed:
      break;
  }
  ShowError(this, host_->Languages().GetText(lsServerStartFailed));
  return false;
}

TTcpServer* TAppMainForm::TcpServer() const {
  return host_->Listener();
}

void TAppMainForm::SetStatusText(const QString& text) {
  statusText_ = text;
}

QString TAppMainForm::ListenPorts() const {
  QStringList ports;
  if (const TTcpServer* listener = host_->Listener()) {
    for (const TTcpServer::TBinding& b : listener->Bindings()) {
      const QString port = QString::number(b.Port);
      if (!ports.contains(port)) ports << port;
    }
  }
  return ports.join(QLatin1Char(' '));
}

void TAppMainForm::FormClose() {
  if (closed_) return;
  closed_ = true;
  ShutdownServer();
}

void TAppMainForm::ShutdownServer() {
  host_->Shutdown();
}

void TAppMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  QCoreApplication::quit();
}
