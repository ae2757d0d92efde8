/*
 * Creates the server's objects in dependency order, publishes them as process-wide aliases, and
 * starts in two steps: open the database, then listen for agents on the host's IPv4 addresses. The
 * accept callback reads the registry under FRegistryGate, so ReleaseRegistry can take it away
 * while accepts are still completing. Shutdown sets FShutDown first, so any later Start,
 * ConnectDatabase or StartServer call refuses. It then stops consumers before providers and closes
 * the log last.
 */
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

// An empty IniFile selects the configuration's parameterless constructor; otherwise the INI path
// and documents folder are passed on.
TServerHost::TServerHost(TOptions options) : FOptions(std::move(options)) {
  FConfig = FOptions.IniFile.isEmpty() ? std::make_unique<TConfig>()
                                       : std::make_unique<TConfig>(FOptions.IniFile, FOptions.DocumentsFolder);
  OpenLog();
  FEvents = std::make_unique<TEventManager>();
  FLanguages = std::make_unique<tLanguageManager>();
  FDatabase = std::make_unique<TDataModule1>();
  FNetwork = std::make_unique<TIoPool>(FOptions.NetworkThreads);
  FFiling = std::make_shared<TFilingPool>(2);
  FRegistry = std::make_unique<TClientManager>(
      FEvents.get(), TSessionServices{FConfig.get(), FDatabase.get(), FFiling}, FOptions.HandlerThreads);
  SetAliases(true);
  // The language follows the system's; the configuration knows how to pick it.
  FConfig->ApplyLanguage(*FLanguages);
}

TServerHost::~TServerHost() {
  // Shutdown has already freed the listener, network and database. The aliases are cleared before
  // the remaining resets, so no global name points at a freed object.
  Shutdown();
  SetAliases(false);
  FListener.reset();
  FRegistry.reset();
  FFiling.reset();
  FNetwork.reset();
  FDatabase.reset();
  FLanguages.reset();
  FEvents.reset();
  FConfig.reset();
}

void TServerHost::OpenLog() {
  QString file = FOptions.LogFile;
  if (file.isEmpty()) {
    const QString db = FOptions.DatabasePath.isEmpty() ? TDataModule1::DefaultDatabasePath() : FOptions.DatabasePath;
    // Example: a database at /srv/data/agents.db puts the log file, under its fixed name, in
    // /srv/data; the folder is made absolute first.
    file = QDir(QFileInfo(db).absolutePath()).filePath(QStringLiteral("ZelkServer.log"));
  }
  FLogOpen = tLogManager::Open(file);
}

void TServerHost::SetAliases(bool on) {
  if (!FOptions.SetAliases) return;
  ::Config = on ? FConfig.get() : nullptr;
  ::EventManager = on ? FEvents.get() : nullptr;
  ::LanguageManager = on ? FLanguages.get() : nullptr;
  ::DataModule1 = on ? FDatabase.get() : nullptr;
  ::IoPool = on ? FNetwork.get() : nullptr;
  std::unique_lock<std::shared_mutex> g(FRegistryGate);
  ::Clients = on ? FRegistry.get() : nullptr;
}

TServerHost::TStartResult TServerHost::Start() {
  // A second Start on a running host reports srStarted without doing anything; after Shutdown, a
  // host that never started reports srListenFailed.
  if (FStarted || FShutDown) return FStarted ? srStarted : srListenFailed;
  if (!ConnectDatabase()) return srDatabaseFailed;
  return StartServer() ? srStarted : srListenFailed;
}

bool TServerHost::ConnectDatabase() {
  if (FShutDown || !FDatabase) return false;
  if (FDatabaseOpen) return true;
  // Only success is remembered, so a later call can retry a failed open.
  FDatabaseOpen = FDatabase->ConnectDatabase(FOptions.DatabasePath);
  return FDatabaseOpen;
}

bool TServerHost::StartServer() {
  if (FStarted) return true;
  if (FShutDown || !FDatabaseOpen) return false;  // agents are served only with a database
  TFileTransfer::StartUp(*FConfig);

  RaiseOpenFilesLimit();  // thousands of agents, one descriptor each
  FListener = std::make_unique<TTcpServer>(FNetwork->Context());
  FListener->DefaultPort = FConfig->Port;
  FListener->OnConnect = [this](asio::ip::tcp::socket socket) {
    // The shared lock lets accepts on several pool threads hand off at once while ReleaseRegistry
    // waits for them. A socket arriving after the release finds FRegistry null and is closed.
    std::shared_lock<std::shared_mutex> g(FRegistryGate);
    if (!FRegistry) {
      asio::error_code ec;
      socket.close(ec);
      return;
    }
    FRegistry->OnConnect(std::move(socket));
  };
  FListener->ConnectionContext = [pool = FNetwork.get()]() -> asio::io_context& {
    return pool->ConnectionContext();
  };
  FListener->ClearBindings();
  QStringList addresses;
  // When no interface that is up has an IPv4 address, the list stays empty and Activate falls back
  // to the wildcard address on DefaultPort.
  GetLocalAddresses(addresses);
  for (const QString& ip : addresses) FListener->AddBinding(ip.toStdString(), FListener->DefaultPort);

  std::string error;
  if (!FListener->Activate(&error)) {
    Log({"Start Server Error:", error}, LOG_ERROR);
    return false;
  }
  // FStarted is set only once every binding listens; a failed Activate has closed what it opened,
  // so StartServer may be called again.
  FStarted = true;
  Log({"Started Server..."}, LOG_INFO);
  return true;
}

QString TServerHost::ListenAddresses() const {
  QString addresses;
  if (!FListener) return addresses;
  for (const TTcpServer::TBinding& b : FListener->Bindings())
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
    std::unique_lock<std::shared_mutex> g(FRegistryGate);
    // Only the pointer moves under the lock. The manager is destroyed outside it, so a waiting
    // accept gets the shared lock, sees null and closes its socket instead of blocking through the
    // teardown.
    registry.swap(FRegistry);
    if (FOptions.SetAliases) ::Clients = nullptr;
  }
  registry.reset();  // tears the sessions down and joins the handler pool
}

void TServerHost::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  // No sender may wait on a closing window thread.
  AppState::SetClosing();
  FEvents->Shutdown();
  try {
    ReleaseRegistry();  // connections that arrive later find no registry
  } catch (const std::exception& e) {
    Log({"ShutdownServer:", e.what()}, LOG_ERROR);
  }
  try {
    if (FListener) FListener->Deactivate();
  } catch (const std::exception& e) {
    Log({"ShutdownServer:", e.what()}, LOG_ERROR);
  }
  // Filing runs with the database still open; nothing is filed once the network is gone.
  FFiling->Shutdown();
  FNetwork->Stop();
  if (FStarted) Log({"Server stopped."}, LOG_INFO);
  if (FOptions.SetAliases) {
    ::IoPool = nullptr;
    ::DataModule1 = nullptr;
  }
  // Freed here rather than in the destructor, so Database(), Network() and Listener() return null
  // once Shutdown has run.
  FListener.reset();
  FNetwork.reset();
  FDatabase.reset();
  // The log closes last so every step above can still report its errors.
  if (FLogOpen) tLogManager::Close();
  FLogOpen = false;
}
