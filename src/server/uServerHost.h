#pragma once
// The server host: the one place that creates the program's objects, starts the agent server and
// shuts everything down. It owns, in the order of its members: the configuration, the log, the event
// hub, the language manager, the database, the network pool, the filing pool of the uploads, the
// session registry (with its handler pool) and the listener. No widgets: the main window is a view that asks the host to start and stop.
//
// The process-wide names (Config, EventManager, LanguageManager, DataModule1, IoPool, Clients) are
// aliases the host sets while it owns the objects and clears before they go.
//
//   TServerHost host;                        // after QCoreApplication
//   if (host.Start() != TServerHost::srStarted) ...show why...
//   ...
//   host.Shutdown();                         // or let the destructor do it
#include <QString>
#include <QStringList>

#include <memory>
#include <shared_mutex>

class TClientManager;
class TConfig;
class TDataModule1;
class TEventManager;
class TFilingPool;
class TIoPool;
class TTcpServer;
class tLanguageManager;

class TServerHost {
 public:
  struct TOptions {
    QString IniFile;          // empty: Server_config.ini in the program folder
    QString DocumentsFolder;  // with IniFile: the documents folder of the default record folder
    QString DatabasePath;     // empty: the default database in the documents folder
    QString LogFile;          // empty: ZelkServer.log beside the database
    unsigned NetworkThreads = 0;  // 0: one per core
    unsigned HandlerThreads = 0;  // 0: the registry's default
    bool SetAliases = true;       // publish the process-wide names
  };
  enum TStartResult { srStarted, srDatabaseFailed, srListenFailed };

  // The program's own host: its INI file, documents folder and database.
  TServerHost();
  explicit TServerHost(TOptions options);
  // Shuts down (when not done yet), then frees everything in the reverse order of creation.
  ~TServerHost();
  TServerHost(const TServerHost&) = delete;
  TServerHost& operator=(const TServerHost&) = delete;

  // Opens the database, then listens for agents on every IPv4 address of the host. Logs why it
  // failed; the caller tells the operator.
  TStartResult Start();
  // The two halves of Start, for a window that furnishes itself between them: the database first,
  // the listener last (only once the database is open). False when the half failed (logged).
  bool ConnectDatabase();
  bool StartServer();
  // Closing flag, hub released, sessions torn down (handler pool joined), listeners closed, filing
  // pool joined (filing not yet begun is dropped), network pool joined (uploads in flight end, their
  // bytes stay in the transmitting folder), database closed, log closed. Idempotent; on the thread
  // that created the host.
  void Shutdown();
  bool Started() const { return FStarted; }
  bool ShutDown() const { return FShutDown; }

  TConfig& Config() const { return *FConfig; }
  TEventManager& Events() const { return *FEvents; }
  tLanguageManager& Languages() const { return *FLanguages; }
  // Null after Shutdown.
  TDataModule1* Database() const { return FDatabase.get(); }
  TIoPool* Network() const { return FNetwork.get(); }
  TClientManager* Registry() const { return FRegistry.get(); }
  TTcpServer* Listener() const { return FListener.get(); }
  // The listening addresses, separated by blanks ("0.0.0.0" for the wildcard).
  QString ListenAddresses() const;

  // The IPv4 addresses of the host's interfaces that are up, loopback included. Leaves the list as
  // it was and returns 0 when there is none.
  static int GetLocalAddresses(QStringList& list);

 private:
  void OpenLog();
  void SetAliases(bool on);
  void ReleaseRegistry();

  const TOptions FOptions;
  // Members in the order of creation; destroyed in reverse.
  std::unique_ptr<TConfig> FConfig;
  bool FLogOpen = false;
  std::unique_ptr<TEventManager> FEvents;
  std::unique_ptr<tLanguageManager> FLanguages;
  std::unique_ptr<TDataModule1> FDatabase;
  std::unique_ptr<TIoPool> FNetwork;
  std::shared_ptr<TFilingPool> FFiling;  // shared with the uploads, which may outlive the host's hold
  // Accepts against the registry's release: a connection arriving after it goes is closed.
  std::shared_mutex FRegistryGate;
  std::unique_ptr<TClientManager> FRegistry;
  std::unique_ptr<TTcpServer> FListener;
  bool FDatabaseOpen = false;
  bool FStarted = false;
  bool FShutDown = false;
};
