#include "uServerHost.h"

#include "EventsManager.h"
#include "uAppState.h"
#include "uClients.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uFileTransfer.h"
#include "uLanguageManager.h"
#include "uLog.h"
#include "uFileTransfer.h"
#include "uTcpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkInterface>

TServerHost::TServerHost() : TServerHost(TOptions{}) {}

TServerHost::TServerHost(TOptions options) : options_(std::move(options)) {
  config_ = options_.IniFile.isEmpty() ? std::make_unique<TConfig>()
                                       : std::make_unique<TConfig>(options_.IniFile, options_.DocumentsFolder);
  OpenLog();
  events_ = std::make_unique<TEventManager>();
  languages_ = std::make_unique<tLanguageManager>();
  database_ = std::make_unique<TDataModule1>();
  network_ = std::make_unique<TIoPool>(options_.NetworkThreads);
  filing_ = std::make_shared<TFilingPool>(2);
  registry_ = std::make_unique<TClientManager>(
      events_.get(), TSessionServices{config_.get(), database_.get(), filing_}, options_.HandlerThreads);
  SetAliases(true);
  // The language follows the system's; the configuration knows how to pick it.
  config_->ApplyLanguage(*languages_);
}

TServerHost::~TServerHost() {
  Shutdown();
  SetAliases(false);
  listener_.reset();
  registry_.reset();
  filing_.reset();
  network_.reset();
  database_.reset();
  languages_.reset();
  events_.reset();
  config_.reset();
}

void TServerHost::OpenLog() {
  QString file = options_.LogFile;
  if (file.isEmpty()) {
    const QString db = options_.DatabasePath.isEmpty() ? TDataModule1::DefaultDatabasePath() : options_.DatabasePath;
    file = QDir(QFileInfo(db).absolutePath()).filePath(QStringLiteral("ZelkServer.log"));
  }
  logOpen_ = tLogManager::Open(file);
}

void TServerHost::SetAliases(bool on) {
  if (!options_.SetAliases) return;
  ::Config = on ? config_.get() : nullptr;
  ::EventManager = on ? events_.get() : nullptr;
  ::LanguageManager = on ? languages_.get() : nullptr;
  ::DataModule1 = on ? database_.get() : nullptr;
  ::IoPool = on ? network_.get() : nullptr;
  std::unique_lock<std::shared_mutex> g(registryGate_);
  ::Clients = on ? registry_.get() : nullptr;
}

TServerHost::TStartResult TServerHost::Start() {
  if (started_ || shutDown_) return started_ ? srStarted : srListenFailed;
  if (!ConnectDatabase()) return srDatabaseFailed;
  return StartServer() ? srStarted : srListenFailed;
}

bool TServerHost::ConnectDatabase() {
  if (shutDown_ || !database_) return false;
  if (databaseOpen_) return true;
  databaseOpen_ = database_->ConnectDatabase(options_.DatabasePath);
  return databaseOpen_;
}

bool TServerHost::StartServer() {
  if (started_) return true;
  if (shutDown_ || !databaseOpen_) return false;  // agents are served only with a database
  TFileTransfer::StartUp(*config_);

  RaiseOpenFilesLimit();  // thousands of agents, one descriptor each
  listener_ = std::make_unique<TTcpServer>(network_->Context());
  listener_->DefaultPort = config_->Port;
  listener_->OnConnect = [this](asio::ip::tcp::socket socket) {
    std::shared_lock<std::shared_mutex> g(registryGate_);
    if (!registry_) {
      asio::error_code ec;
      socket.close(ec);
      return;
    }
    registry_->OnConnect(std::move(socket));
  };
  listener_->ConnectionContext = [pool = network_.get()]() -> asio::io_context& {
    return pool->ConnectionContext();
  };
  listener_->ClearBindings();
  QStringList addresses;
  GetLocalAddresses(addresses);
  for (const QString& ip : addresses) listener_->AddBinding(ip.toStdString(), listener_->DefaultPort);

  std::string error;
  if (!listener_->Activate(&error)) {
    Log({"Start Server Error:", error}, LOG_ERROR);
    return false;
  }
  started_ = true;
  Log({"Started Server..."}, LOG_INFO);
  return true;
}

QString TServerHost::ListenAddresses() const {
  QString addresses;
  if (!listener_) return addresses;
  for (const TTcpServer::TBinding& b : listener_->Bindings())
    addresses += QLatin1Char(' ') + QString::fromStdString(b.IP.empty() ? "0.0.0.0" : b.IP);
  return addresses.trimmed();
}

int TServerHost::GetLocalAddresses(QStringList& list) {
  QStringList found;
  for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
    if (!nif.flags().testFlag(QNetworkInterface::IsUp)) continue;
    for (const QNetworkAddressEntry& entry : nif.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() == QAbstractSocket::IPv4Protocol && !found.contains(ip.toString()))
        found << ip.toString();
    }
  }
  if (found.isEmpty()) return 0;
  list = found;
  return static_cast<int>(list.size());
}

void TServerHost::ReleaseRegistry() {
  std::unique_ptr<TClientManager> registry;
  {
    std::unique_lock<std::shared_mutex> g(registryGate_);
    registry.swap(registry_);
    if (options_.SetAliases) ::Clients = nullptr;
  }
  registry.reset();  // tears the sessions down and joins the handler pool
}

void TServerHost::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // No sender may wait on a closing window thread.
  AppState::SetClosing();
  events_->Shutdown();
  try {
    ReleaseRegistry();  // connections that arrive later find no registry
  } catch (const std::exception& e) {
    Log({"ShutdownServer:", e.what()}, LOG_ERROR);
  }
  try {
    if (listener_) listener_->Deactivate();
  } catch (const std::exception& e) {
    Log({"ShutdownServer:", e.what()}, LOG_ERROR);
  }
  // Filing runs with the database still open; nothing is filed once the network is gone.
  filing_->Shutdown();
  network_->Stop();
  if (started_) Log({"Server stopped."}, LOG_INFO);
  if (options_.SetAliases) {
    ::IoPool = nullptr;
    ::DataModule1 = nullptr;
  }
  listener_.reset();
  network_.reset();
  database_.reset();
  if (logOpen_) tLogManager::Close();
  logOpen_ = false;
}
