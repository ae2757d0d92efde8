/*
 * Runs the agent server's main window. The constructor sizes and centres a frameless window;
 * FormCreate opens the database, then binds the TCP server to every IPv4 address of the host's
 * running interfaces at the configured port, and shows those addresses as status text. FormClose
 * runs at most once: it sets the closing flag, stops the event manager, releases the clients and
 * deactivates the server. The destructor and closeEvent both call FormClose. It relies on the
 * process-wide LanguageManager, DataModule1, IoPool, Config and EventManager being set before the
 * form is built.
 */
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

#include <QCloseEvent>
#include <QGuiApplication>
#include <QNetworkInterface>
#include <QScreen>

#include <cstdio>

TAppMainForm::TAppMainForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("AppMainForm"));
  resize(917, 613);
  // With no primary screen the window keeps its default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
  if (LanguageManager) setWindowTitle(LanguageManager->GetText(8));
}

TAppMainForm::~TAppMainForm() { FormClose(); }

// The database comes first, so agents can connect only once it is open; either failure has already
// shown its message.
bool TAppMainForm::FormCreate() {
  if (DataModule1 && !DataModule1->ConnectDatabase()) {
    ShowError(this, LanguageManager ? LanguageManager->GetText(14) : QString());
    return false;
  }
  if (!StartServer()) return false;
  Log({"Started Server..."}, LOG_INFO);

  QString addresses;
  for (const TTcpServer::TBinding& b : tcpServer_->Bindings())
    addresses += QLatin1Char(' ') + QString::fromStdString(b.IP.empty() ? "0.0.0.0" : b.IP);
  addresses = addresses.trimmed();
  const QString format = LanguageManager ? LanguageManager->GetText(15) : QStringLiteral("%s");
  SetStatusText(QString(format).replace(QLatin1String("%s"), addresses));
  return true;
}

int TAppMainForm::GetLocalAddresses(QStringList& list) {
  QStringList found;
  for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
    if (!nif.flags().testFlag(QNetworkInterface::IsUp)) continue;
    for (const QNetworkAddressEntry& entry : nif.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() == QAbstractSocket::IPv4Protocol && !found.contains(ip.toString()))
        found << ip.toString();
    }
  }
  // Duplicate addresses from several interfaces are counted once.
  if (found.isEmpty()) return 0;  // the list is left as it was
  list = found;
  return static_cast<int>(list.size());
}

bool TAppMainForm::StartServer() {
  if (!IoPool) return false;
  tcpServer_ = std::make_unique<TTcpServer>(IoPool->Context());
  // 6128 is used only when there is no Config.
  tcpServer_->DefaultPort = Config ? Config->Port : 6128;
  tcpServer_->OnConnect = AcceptClient;
  tcpServer_->ConnectionContext = [pool = IoPool]() -> asio::io_context& {
    return pool->ConnectionContext();
  };
  tcpServer_->ClearBindings();
  QStringList addresses;
  GetLocalAddresses(addresses);
  for (const QString& ip : addresses) tcpServer_->AddBinding(ip.toStdString(), tcpServer_->DefaultPort);

  std::string error;
  if (!tcpServer_->Activate(&error)) {
    ShowError(this, LanguageManager ? LanguageManager->GetText(13) : QString());
    return false;
  }
  return true;
}

void TAppMainForm::SetStatusText(const QString& text) {
  statusText_ = text;
  // Until the window has a status bar the text goes to standard output as well.
  std::printf("%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

// The closing flag is set before the event manager stops, and the event manager stops before the
// clients are released.
void TAppMainForm::FormClose() {
  if (closed_) return;
  closed_ = true;
  AppState::SetClosing();
  if (EventManager) EventManager->Shutdown();  // no sender may wait on a closing window thread
  ShutdownServer();
}

// Each step has its own try, so a throw while releasing clients still deactivates the listener.
void TAppMainForm::ShutdownServer() {
  try {
    ReleaseClients();  // connections that arrive later find no registry
  } catch (const std::exception& e) {
    Log({"ShutdownServer:", e.what()}, LOG_ERROR);
  }
  try {
    if (tcpServer_) tcpServer_->Deactivate();
  } catch (const std::exception& e) {
    Log({"ShutdownServer:", e.what()}, LOG_ERROR);
  }
}

void TAppMainForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  // Quitting the message loop makes app.exec return in main.
  QCoreApplication::quit();
}
