#pragma once
// Agent sessions: the registry `Clients` (TClientManager), one TClientObject per agent connection,
// and the session's two workers. The connection's reader (on the network pool) reads whole messages
// and pushes them on the inbound worker; the inbound worker is a serial executor whose drains run on
// the registry's handler pool (handlers may wait for the window thread or the database); the outbound
// worker writes asynchronously, one message at a time. Nothing polls: an idle session costs nothing.
//
// Sessions are shared: the registry, the reader and each pending drain hold a reference, so a
// session lives until the last of them lets go. Teardown never waits for anything.
#include "uDataModule.h"
#include "uEventTexts.h"
#include "uProtocol.h"
#include "uQueue.h"

#include <asio.hpp>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class TClientManager;
class TConfig;
class TClientObject;
class TConfig;
class TDataModule1;
class TEventManager;
class TEventSource;
class TFilingPool;
struct TServerSettings;

// What the sessions work with, handed down by the server host (tests give their own).
struct TSessionServices {
  TConfig* Config = nullptr;          // the settings sent to the clients, where uploads go
  TDataModule1* Database = nullptr;   // accounts and calls
  std::shared_ptr<TFilingPool> Filing;  // where uploads are filed
};

using TClientPtr = std::shared_ptr<TClientObject>;

// Posts drains onto the handler pool until the registry closes it; a session may outlive its
// registry (a late network completion), and then its posts are simply dropped. Work of logged-in
// agents goes before the rest (logins) waiting beside it, so a crowd logging in at once does not
// hold up their messages; when both wait, every eighth turn goes to the rest, so logins never stall.
class THandlerGate : public std::enable_shared_from_this<THandlerGate> {
 public:
  explicit THandlerGate(asio::thread_pool* pool) : FPool(pool) {}
  bool Post(std::function<void()> work, bool first = false);
  void Close();

 private:
  void RunNext();
  std::shared_mutex FLock;
  asio::thread_pool* FPool;
  std::mutex FQueueLock;
  std::deque<std::function<void()>> FFirst, FRest;
  unsigned FTurn = 0;
};

// The way back to a registry from work that may outlive it (an upload's result): goes dark when the
// registry closes.
class TRegistryLink {
 public:
  explicit TRegistryLink(TClientManager* registry) : FRegistry(registry) {}
  // Runs `work` with the registry while it is open; false when it is gone.
  bool With(const std::function<void(TClientManager&)>& work);
  void Close();

 private:
  std::shared_mutex FLock;
  TClientManager* FRegistry;
};

// Says when a line for a key is due: once per period, so a flood from one address is named in the
// log once a minute, not once per connection.
class TLogThrottle {
 public:
  explicit TLogThrottle(std::chrono::seconds every = std::chrono::seconds(60)) : FEvery(every) {}
  bool Due(const std::string& key);

 private:
  std::mutex FLock;
  const std::chrono::seconds FEvery;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> FLast;
};

// Password checks (argon2id: 19 MiB and some 20 ms each) run on these threads, one per core and
// queued beyond that: a flood of logins costs bounded memory and never takes the handler threads
// that the messages of agents already logged in need. The threads run a little below normal
// priority, so those messages are handled at once even while every core is checking.
class TPasswordPool {
 public:
  explicit TPasswordPool(unsigned threads = 0);
  ~TPasswordPool();  // drops what is queued, waits for the checks under way
  TPasswordPool(const TPasswordPool&) = delete;
  TPasswordPool& operator=(const TPasswordPool&) = delete;
  bool Post(std::function<void()> work);  // false once stopped
  void Stop();

 private:
  void Run();
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
  bool FStopped = false;
  std::vector<std::thread> FThreads;
};

// Failed logins. Per account and peer address: after FailuresPerAccount checked failures within a
// minute, further attempts are answered as failed without a check for a back-off that starts at
// FirstBackoff and doubles with every checked failure after it, up to MaxBackoff, until a minute
// passes without one. Per address alone only beyond a high rate (a whole
// call centre may share one NAT address): its failures in a minute reaching the limit stop every
// login from it for MaxBackoff. Each back-off is logged once.
class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int FailuresPerAccount = 5;
  static constexpr std::chrono::seconds FirstBackoff{5}, MaxBackoff{60}, Window{60};

  // False while a back-off holds: answer the attempt without a check.
  bool Allowed(const std::string& account, const std::string& address, TClock::time_point now = TClock::now());
  // A checked attempt failed; `perAddress` is the address's limit a minute (0: none).
  void Failed(const std::string& account, const std::string& address, int perAddress,
              TClock::time_point now = TClock::now());
  void Succeeded(const std::string& account, const std::string& address);

 private:
  struct TState {
    std::deque<TClock::time_point> Failures;  // within the last Window
    int Backoffs = 0;
    TClock::time_point Until{};
  };
  static void Forget(TState& st, TClock::time_point now);
  template <class M>
  static void Prune(M& map, TClock::time_point now);

  std::mutex FLock;
  std::map<std::pair<std::string, std::string>, TState> FPairs;
  std::unordered_map<std::string, TState> FAddresses;
};

// What the two workers share: a queue of TSocketData under a lock, a counter that numbers the
// messages 1, 2, 3... as they are queued, and a stop request.
class TSocketDataList {
 public:
  explicit TSocketDataList(TClientObject* client) : Client(client) {}
  ~TSocketDataList();
  TSocketDataList(const TSocketDataList&) = delete;
  TSocketDataList& operator=(const TSocketDataList&) = delete;

  TClientObject* const Client;
  std::atomic<bool> Stopped{false};
  std::mutex Lock;  // guards Counter, Queue and the drain flag
  int32_t Counter = 0;
  TMyQueue Queue{1024};
  // What waits in Queue, for the reader's flow control; changed under Lock, read without it.
  std::atomic<int32_t> PendingCount{0};
  std::atomic<int64_t> PendingBytes{0};

 protected:
  // Queues under Lock; true when the caller must start a drain (the worker was idle).
  bool Enqueue(std::unique_ptr<TSocketData> msg, bool count);
  // The next message, or nullptr and the worker marked idle.
  std::unique_ptr<TSocketData> Next();
  void DropAll();
  bool FDraining = false;
};

// Inbound: runs the command handlers, one message at a time in arrival order.
class TSocketReceivedDataList : public TSocketDataList {
 public:
  using TSocketDataList::TSocketDataList;
  void PushData(std::unique_ptr<TSocketData> msg);
  // The connection failed: handled after the messages already queued.
  void PushConnectionLost();
  // Hands the next queued message to a drain, or marks the worker idle.
  void Schedule();

 private:
  // Handles `msg` and the messages after it, on a handler thread or (onWindow) the window thread,
  // until the queue is empty or the next message belongs on the other side.
  void Drain(std::unique_ptr<TSocketData> msg, bool onWindow);
  void Hand(std::unique_ptr<TSocketData> msg);
  bool ForWindow(const TSocketData& msg) const;
};

// Outbound: alone writes to the connection.
class TSocketSendDataList : public TSocketDataList {
 public:
  using TSocketDataList::TSocketDataList;
  void PushData(std::unique_ptr<TSocketData> msg);

 private:
  friend class TClientObject;
  void WriteNext();  // on the connection's strand
  std::unique_ptr<TSocketData> FWriting;
};

class TClientObject : public std::enable_shared_from_this<TClientObject> {
 public:
  TClientObject(TClientManager* manager, asio::ip::tcp::socket socket, uint32_t connectionId);
  ~TClientObject();

  std::atomic<bool> Active{true};
  std::atomic<bool> LoggedIn{false};
  std::atomic<int32_t> Status{0};
  std::atomic<double> LoginTime{0};
  std::atomic<double> LastActive{0};
  // Account name (code-page bytes) of the last successful login; empty before.
  std::string UserName() const;
  QString UserNameText() const;
  uint32_t ConnectionId() const { return FConnectionId; }
  const std::string& PeerAddress() const { return FPeer; }
  TClientManager* Manager() const { return FManager; }

  TSocketReceivedDataList ReceivedList{this};
  TSocketSendDataList SendList{this};

  // Command handlers (inbound worker).
  void Dispatch(const TSocketData& msg);
  void ProcessLogin(const std::string& userName, const std::string& password);
  // A login request from the drain: true when its check went to the password pool (the drain goes
  // on from there), false when it was answered at once (throttled, malformed).
  bool BeginLogin(const TSocketData& msg);
  // The answer once the password is known to match (ok) or not; `checked`: it cost a check.
  void FinishLogin(const std::string& userName, bool ok, std::optional<tUserInfoModel> account, bool checked);
  void ProcessLogout(const TLogoutRecord& record);
  void ProcessHeartbeat(const THeartbeatRecord& record);
  void ProcessCallStatus(const TAgentStatusRecord& record);
  void ProcessCallRecord(const TCallRecord& record);
  // Upload request: the receive server hooks in here.
  void ProcessSendFile(const TSendFileRequest& record);

  // Outbound messages (any thread).
  void SendKick(uint8_t reason);
  void SendLoginAnswer(const TLoginAnswer& answer);
  void SendFileAnswer(const TSendFileAnswer& answer);
  void SendConfig();
  void SendFileResult(const TSendFileResult& result);

 private:
  friend class TClientManager;
  friend class TSocketReceivedDataList;
  friend class TSocketSendDataList;

  void Start();  // keep-alive, the login grace time, the silence check, then the first read
  void ArmGrace(std::chrono::milliseconds after);
  void GraceOver();    // on the strand
  void SilenceOver();  // on the strand: still no whole message, so it counts against its address
  void LeaveSilent();  // the connection sent a whole message, or ends
  void ReadBlock();
  void ReadPayload();
  void ReadFailed(const std::string& why);
  // A client that sends faster than its messages are handled, or does not read its answers, is
  // read no further until the queues have room again: memory stays bounded, nothing is dropped.
  bool Congested(bool resuming) const;
  void ReadNextOrPause();  // on the strand, after a message was queued
  void ResumeReading();    // any thread, after a queue gave up a message
  void ConnectionLost();   // inbound worker: remove, then 111 and 102
  void Teardown();         // never waits
  void CloseConnection();  // on the strand
  bool RequireLogin(uint8_t command);
  bool OwnName(const char (&field)[32], const char* what, bool loggedIn);

  TClientManager* const FManager;
  std::shared_ptr<THandlerGate> FGate;
  asio::ip::tcp::socket FSocket;
  asio::strand<asio::any_io_executor> FStrand;
  asio::steady_timer FGraceTimer{FStrand};
  asio::steady_timer FSilenceTimer{FStrand};
  const uint32_t FConnectionId;
  std::string FPeer;
  uint64_t FSerial = 0;  // creation order in the registry
  mutable std::mutex FNameLock;
  std::string FUserName;
  TCommblock FBlock;
  std::unique_ptr<char[]> FPayload;
  bool FClosePending = false;  // on the strand
  std::atomic<bool> FReadPaused{false};
  std::atomic<bool> FLost{false};         // the connection failed; reported once
  bool FHeard = false;                    // on the strand: a whole message arrived
  bool FSilent = false;                   // under the registry's Lock: counted against its address
  std::atomic<int> FLoginsPending{0};     // login requests read and not yet handled
};

class TClientManager {
 public:
  using TPublisher = std::function<void(const TEventText& event)>;

  // Connections that have not logged in. Zero or less switches a limit off.
  struct TLimits {
    std::chrono::milliseconds LoginGrace{std::chrono::seconds(60)};
    // A connection counts as silent only once it has gone this long without a whole message (but
    // at most half the grace time): connections come in faster than their logins are read, and a
    // whole call centre behind one address reconnecting at once must not look silent.
    std::chrono::milliseconds SilentAfter{std::chrono::seconds(2)};
    int MaxSilentPerAddress = 256;
    int FailedLoginsPerAddress = 100;  // checked failures a minute before the address backs off
    // From the program's settings (LOGINGRACE, MAXSILENTPERADDRESS, FAILEDLOGINSPERADDRESS), the
    // defaults without them.
    static TLimits From(const TServerSettings* settings);
  };

  // `hub`: where events go and the subscriptions live (none when null).
  TClientManager(TEventManager* hub, TSessionServices services, unsigned handlerThreads = 0);
  // A registry on the process's objects as the aliases name them now (the process's hub when `hub`
  // is null), with a filing pool of its own: for tests and tools without a server host.
  explicit TClientManager(TEventManager* hub = nullptr, unsigned handlerThreads = 0);
  // Tears every session down (no events), then waits for the running handlers.
  ~TClientManager();
  TClientManager(const TClientManager&) = delete;
  TClientManager& operator=(const TClientManager&) = delete;

  // The accept entry: logs, creates the session, switches keep-alive on and starts reading.
  void OnConnect(asio::ip::tcp::socket socket);

  TClientPtr CreateClient(asio::ip::tcp::socket socket);
  void AddClient(const TClientPtr& session);
  void RemoveClient(const TClientPtr& session);
  TClientPtr FindClientByName(const std::string& name) const;  // newest first
  TClientPtr FindClientById(uint32_t id) const;
  void KickClient(const std::string& name, uint8_t reason);
  void NotifyConfigUpdate();
  std::size_t Count() const;
  std::vector<TClientPtr> Snapshot() const;

  // Event subscriptions (window thread).
  void OnAgentAlive(const QString& userName);
  // `rest`: the logout text after its first blank, ending in the session number.
  void OnAgentLogout(const QString& userName, const QString& rest);
  void OnCallStatus(const QString& userName, const QString& partner, int status);

  // Publishes an event and waits until it was handled. Tests may replace where it goes.
  void Publish(const TEventText& event);
  const TSessionServices& Services() const { return FServices; }
  // The current settings; null without a configuration.
  std::shared_ptr<const TServerSettings> Settings() const;
  TEventManager* Hub() const { return FHub; }
  // Where work that may outlive the registry finds it again.
  std::shared_ptr<TRegistryLink> Link() const { return FLink; }

  // Queues work to the window thread without waiting; false when there is none to take it.
  bool PostToWindow(std::function<void()> work);
  bool WindowTakesWork() const;
  TPublisher Publisher;
  // From the configuration's settings at construction; changed only before the first connection.
  TLimits Limits;

  mutable std::mutex Lock;  // the session list and its indexes

 private:
  friend class TClientObject;
  void SetUserName(TClientObject* session, const std::string& name);
  bool RemoveFromList(TClientObject* session);
  void LogSilentCap(const std::string& peer);  // once a minute per address

  TEventManager* FHub;
  const TSessionServices FServices;
  TEventSource* FSource = nullptr;
  asio::thread_pool FPool;
  std::shared_ptr<THandlerGate> FGate;
  std::shared_ptr<TRegistryLink> FLink;
  TPasswordPool FPasswords;
  TLoginThrottle FThrottle;
  bool FClosing = false;
  uint32_t FNextId = 0;
  uint64_t FNextSerial = 0;
  std::vector<TClientPtr> FList;  // creation order
  std::unordered_map<uint32_t, TClientObject*> FById;
  std::unordered_map<std::string, std::vector<TClientObject*>> FByName;  // creation order
  // Connections that have gone SilentAfter without a whole message, per address.
  std::unordered_map<std::string, int> FSilentByPeer;
  TLogThrottle FSilentLog, FGraceLog;
};

// The process's registry, for the window thread: an alias the server host sets and clears.
extern TClientManager* Clients;
// Raises the open-files limit to what the system allows, so thousands of agents fit.
bool RaiseOpenFilesLimit();
