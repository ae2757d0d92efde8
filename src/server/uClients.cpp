#include "uClients.h"

#include "uAppState.h"
#include "uCodePage.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uFileTransfer.h"
#include "uLog.h"

#include "EventsManager.h"

#ifdef _WIN32
#include <mstcpip.h>
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <optional>

TClientManager* Clients = nullptr;

TServerSettingsPtr TClientManager::Settings() const {
  return FServices.Config ? FServices.Config->Settings() : nullptr;
}

namespace {
// A session without messages for this long gets keep-alive probes at this interval.
constexpr int KeepAliveMs = 10000;
// A drain hands its thread back after this many messages, so one busy session cannot hold it.
constexpr int DrainBatch = 64;
// Reading stops while this much waits to be handled or written, and goes on at half of it.
constexpr int32_t InboundHighCount = 4096;
constexpr int64_t InboundHighBytes = 4 * 1024 * 1024;
constexpr int32_t OutboundHighCount = 1024;

void SetKeepAlive(asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
#ifdef _WIN32
  tcp_keepalive vals{1, KeepAliveMs, KeepAliveMs};
  DWORD out = 0;
  WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &out, nullptr,
           nullptr);
#else
  int secs = KeepAliveMs / 1000;
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
#endif
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// THandlerGate

bool THandlerGate::Post(std::function<void()> work, bool first) {
  std::shared_lock<std::shared_mutex> g(FLock);
  if (!FPool) return false;
  {
    std::lock_guard<std::mutex> q(FQueueLock);
    (first ? FFirst : FRest).push_back(std::move(work));
  }
  // One turn per item: each turn runs whichever item is due then.
  asio::post(*FPool, [self = shared_from_this()] { self->RunNext(); });
  return true;
}

void THandlerGate::RunNext() {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> q(FQueueLock);
    const bool rest = !FRest.empty() && (FFirst.empty() || ++FTurn % 8 == 0);
    auto& from = rest ? FRest : FFirst;
    if (from.empty()) return;
    work = std::move(from.front());
    from.pop_front();
  }
  work();
}

void THandlerGate::Close() {
  std::unique_lock<std::shared_mutex> g(FLock);
  FPool = nullptr;
}

bool TRegistryLink::With(const std::function<void(TClientManager&)>& work) {
  std::shared_lock<std::shared_mutex> g(FLock);
  if (!FRegistry) return false;
  work(*FRegistry);
  return true;
}

void TRegistryLink::Close() {
  std::unique_lock<std::shared_mutex> g(FLock);
  FRegistry = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TLogThrottle

bool TLogThrottle::Due(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(FLock);
  // Keys of a long-past flood go, so the map stays small whatever the number of addresses.
  if (FLast.size() > 4096) std::erase_if(FLast, [&](const auto& e) { return now - e.second >= FEvery; });
  auto [it, added] = FLast.try_emplace(key, now);
  if (added) return true;
  if (now - it->second < FEvery) return false;
  it->second = now;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TPasswordPool

TPasswordPool::TPasswordPool(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { Run(); });
}

TPasswordPool::~TPasswordPool() {
  Stop();
}

void TPasswordPool::Stop() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FStopped) return;
    FStopped = true;
    FQueue.clear();
  }
  FWake.notify_all();
  for (auto& t : FThreads) t.join();
}

bool TPasswordPool::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FStopped) return false;
    FQueue.push_back(std::move(work));
  }
  FWake.notify_one();
  return true;
}

namespace {
// The checks are the only long computations of the server. Below the other threads' priority, a
// handler thread that wakes for an agent's message takes the core at once instead of waiting for a
// check's time slice to end. (Only relative to the server's own threads in practice: Linux gives
// each session its own share of the machine, so other programs do not starve the checks.)
void LowerThisThreadsPriority() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  // On Linux the nice value belongs to the thread.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(now + 5, 19));
#endif
}
}  // namespace

void TPasswordPool::Run() {
  LowerThisThreadsPriority();
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> g(FLock);
      FWake.wait(g, [this] { return FStopped || !FQueue.empty(); });
      if (FStopped) return;
      work = std::move(FQueue.front());
      FQueue.pop_front();
    }
    try {
      work();
    } catch (const std::exception& e) {
      Log({"Password check error:", e.what()}, LOG_ERROR);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TLoginThrottle

void TLoginThrottle::Forget(TState& st, TClock::time_point now) {
  while (!st.Failures.empty() && now - st.Failures.front() >= Window) st.Failures.pop_front();
  // A minute without failures after the last back-off starts the account afresh.
  if (st.Failures.empty() && st.Until + Window <= now) st.Backoffs = 0;
}

template <class M>
void TLoginThrottle::Prune(M& map, TClock::time_point now) {
  // Many names or addresses tried once each: what holds nothing any more goes.
  if (map.size() < 4096) return;
  for (auto it = map.begin(); it != map.end();) {
    Forget(it->second, now);
    if (it->second.Failures.empty() && it->second.Until <= now && it->second.Backoffs == 0)
      it = map.erase(it);
    else
      ++it;
  }
}

bool TLoginThrottle::Allowed(const std::string& account, const std::string& address, TClock::time_point now) {
  std::lock_guard<std::mutex> g(FLock);
  auto a = FAddresses.find(address);
  if (a != FAddresses.end() && a->second.Until > now) return false;
  auto p = FPairs.find({account, address});
  return p == FPairs.end() || p->second.Until <= now;
}

void TLoginThrottle::Failed(const std::string& account, const std::string& address, int perAddress,
                            TClock::time_point now) {
  std::lock_guard<std::mutex> g(FLock);
  Prune(FPairs, now);
  Prune(FAddresses, now);
  TState& st = FPairs[{account, address}];
  Forget(st, now);
  st.Failures.push_back(now);
  // Once backing off, every checked failure until a quiet minute backs off again, longer.
  if (static_cast<int>(st.Failures.size()) >= FailuresPerAccount || st.Backoffs > 0) {
    const auto backoff = std::min<std::chrono::seconds>(MaxBackoff, FirstBackoff * (1 << std::min(st.Backoffs, 4)));
    ++st.Backoffs;
    st.Until = now + backoff;
    Log({"Failed logins for", FromAnsi(QByteArray::fromStdString(account)), "from", address + ":",
         int(st.Failures.size()), "in a minute; its logins from there are refused unchecked for",
         int(backoff.count()), "s"},
        LOG_ERROR);
  }
  if (perAddress <= 0) return;
  TState& at = FAddresses[address];
  Forget(at, now);
  at.Failures.push_back(now);
  if (static_cast<int>(at.Failures.size()) >= perAddress) {
    at.Until = now + MaxBackoff;
    at.Failures.clear();
    Log({"Failed logins from", address + ":", perAddress, "in a minute; every login from there is refused unchecked for",
         int(MaxBackoff.count()), "s"},
        LOG_ERROR);
  }
}

void TLoginThrottle::Succeeded(const std::string& account, const std::string& address) {
  std::lock_guard<std::mutex> g(FLock);
  FPairs.erase({account, address});
}

// ---------------------------------------------------------------------------------------------
// Workers

TSocketDataList::~TSocketDataList() {
  DropAll();
}

bool TSocketDataList::Enqueue(std::unique_ptr<TSocketData> msg, bool count) {
  std::lock_guard<std::mutex> g(Lock);
  if (Stopped) return false;
  if (count) msg->Block.Sequence = ++Counter;
  ++PendingCount;
  PendingBytes += static_cast<int64_t>(msg->PayloadSize());
  Queue.Push(msg.release());
  if (FDraining) return false;
  FDraining = true;
  return true;
}

std::unique_ptr<TSocketData> TSocketDataList::Next() {
  std::lock_guard<std::mutex> g(Lock);
  auto* msg = Stopped ? nullptr : static_cast<TSocketData*>(Queue.Pop());
  if (!msg) {
    FDraining = false;
  } else {
    --PendingCount;
    PendingBytes -= static_cast<int64_t>(msg->PayloadSize());
  }
  return std::unique_ptr<TSocketData>(msg);
}

void TSocketDataList::DropAll() {
  std::lock_guard<std::mutex> g(Lock);
  while (void* item = Queue.Pop()) delete static_cast<TSocketData*>(item);
}

void TSocketReceivedDataList::PushData(std::unique_ptr<TSocketData> msg) {
  if (Enqueue(std::move(msg), true)) Schedule();
}

void TSocketReceivedDataList::PushConnectionLost() {
  // A message without payload: no real message looks like it (the reader drops length < 1).
  if (Enqueue(std::make_unique<TSocketData>(), false)) Schedule();
}

void TSocketReceivedDataList::Schedule() {
  if (std::unique_ptr<TSocketData> msg = Next()) Hand(std::move(msg));
}

// A heartbeat's only work is event 100 on the window thread. Handled there directly, it costs one
// wake-up instead of three (a handler thread woken only to wait for the window thread and woken
// again), which is most of the server's load with thousands of idle agents. The session's turn
// moves to the window thread and back, so its messages are still handled one at a time, in order.
bool TSocketReceivedDataList::ForWindow(const TSocketData& msg) const {
  return msg.Payload && msg.Block.Command == CMD_HEARTBEAT && Client->FManager->WindowTakesWork();
}

void TSocketReceivedDataList::Hand(std::unique_ptr<TSocketData> msg) {
  TClientPtr self = Client->shared_from_this();
  const bool onWindow = ForWindow(*msg);
  auto held = std::make_shared<std::unique_ptr<TSocketData>>(std::move(msg));
  auto work = [self, held, onWindow] {
    // Once closing, the registry may be gone: the window thread drops what is left.
    if (onWindow && AppState::IsClosing()) return;
    self->ReceivedList.Drain(std::move(*held), onWindow);
  };
  if (!(onWindow ? Client->FManager->PostToWindow(work) : Client->FGate->Post(work, Client->LoggedIn))) {
    std::lock_guard<std::mutex> g(Lock);
    FDraining = false;
  }
}

void TSocketReceivedDataList::Drain(std::unique_ptr<TSocketData> msg, bool onWindow) {
  for (int n = 0; msg; ++n, msg = Next()) {
    Client->ResumeReading();
    // After a batch the turn goes back to the pool, so one busy session cannot hold its thread.
    if (n == DrainBatch || ForWindow(*msg) != onWindow) return Hand(std::move(msg));
    if (!msg->Payload) {
      Client->ConnectionLost();
    } else if (Client->Active && msg->Block.Command == CMD_LOGIN) {
      if (Client->BeginLogin(*msg)) return;  // the drain goes on once the password is checked
    } else if (Client->Active) {
      Client->Dispatch(*msg);
    }
  }
  if (Stopped) DropAll();
}

void TSocketSendDataList::PushData(std::unique_ptr<TSocketData> msg) {
  if (!Enqueue(std::move(msg), true)) return;
  TClientPtr self = Client->shared_from_this();
  asio::post(Client->FStrand, [self] { self->SendList.WriteNext(); });
}

void TSocketSendDataList::WriteNext() {
  // Once stopped, what is left is flushed or dropped by CloseConnection.
  FWriting = Next();
  if (!FWriting) return;
  Client->ResumeReading();
  TClientPtr self = Client->shared_from_this();
  std::array<asio::const_buffer, 2> bufs = {asio::buffer(&FWriting->Block, sizeof(TCommblock)),
                                            asio::buffer(FWriting->Payload.get(), FWriting->PayloadSize())};
  asio::async_write(Client->FSocket, bufs,
                    asio::bind_executor(Client->FStrand, [self](asio::error_code ec, std::size_t) {
                      // A failed write loses this message only; the reader notices a dead connection.
                      if (ec) Log({"Send to Client Error:", ec.value()}, LOG_ERROR);
                      self->SendList.FWriting.reset();
                      if (self->FClosePending) return self->CloseConnection();
                      self->SendList.WriteNext();
                    }));
}

// ---------------------------------------------------------------------------------------------
// TClientObject

TClientObject::TClientObject(TClientManager* manager, asio::ip::tcp::socket socket, uint32_t connectionId)
    : FManager(manager),
      FGate(manager->FGate),
      FSocket(std::move(socket)),
      FStrand(asio::make_strand(FSocket.get_executor())),
      FConnectionId(connectionId) {
  asio::error_code ec;
  auto ep = FSocket.remote_endpoint(ec);
  if (!ec) FPeer = ep.address().to_string();
}

TClientObject::~TClientObject() = default;

std::string TClientObject::UserName() const {
  std::lock_guard<std::mutex> g(FNameLock);
  return FUserName;
}

QString TClientObject::UserNameText() const {
  return FromAnsi(QByteArray::fromStdString(UserName()));
}

void TClientObject::Start() {
  SetKeepAlive(FSocket);
  TClientPtr self = shared_from_this();
  asio::dispatch(FStrand, [self] {
    if (!self->Active) return;  // torn down before it started; the registry may be gone
    const TClientManager::TLimits& limits = self->FManager->Limits;
    if (limits.LoginGrace.count() > 0) self->ArmGrace(limits.LoginGrace);
    if (limits.MaxSilentPerAddress > 0) {
      auto after = limits.SilentAfter;
      if (limits.LoginGrace.count() > 0) after = std::min(after, limits.LoginGrace / 2);
      self->FSilenceTimer.expires_after(after);
      self->FSilenceTimer.async_wait([self](asio::error_code ec) {
        if (!ec) self->SilenceOver();
      });
    }
    self->ReadBlock();
  });
}

void TClientObject::ArmGrace(std::chrono::milliseconds after) {
  FGraceTimer.expires_after(after);
  TClientPtr self = shared_from_this();
  FGraceTimer.async_wait([self](asio::error_code ec) {
    if (!ec) self->GraceOver();
  });
}

void TClientObject::GraceOver() {
  if (!Active || LoggedIn || ReceivedList.Stopped) return;
  // A login being checked right now is given its answer; it is judged again after another grace.
  if (FLoginsPending > 0) return ArmGrace(FManager->Limits.LoginGrace);
  if (FManager->FGraceLog.Due(FPeer))
    Log({"Closed, no login within", int(FManager->Limits.LoginGrace.count() / 1000), "s:", FPeer,
         "(logged once a minute per address)"},
        LOG_ERROR);
  ReadFailed("no login in time");
}

void TClientObject::SilenceOver() {
  if (FHeard || !Active || ReceivedList.Stopped) return;
  const int cap = FManager->Limits.MaxSilentPerAddress;
  {
    // Active is looked at again under the lock: a teardown after this point finds FSilent set.
    std::lock_guard<std::mutex> g(FManager->Lock);
    if (!Active || FManager->FClosing) return;
    int& silent = FManager->FSilentByPeer[FPeer];
    if (silent < cap) {
      ++silent;
      FSilent = true;
      return;
    }
  }
  FManager->LogSilentCap(FPeer);
  ReadFailed("too many silent connections from its address");
}

void TClientObject::LeaveSilent() {
  std::lock_guard<std::mutex> g(FManager->Lock);
  if (!FSilent) return;
  FSilent = false;
  auto it = FManager->FSilentByPeer.find(FPeer);
  if (it != FManager->FSilentByPeer.end() && --it->second <= 0) FManager->FSilentByPeer.erase(it);
}

void TClientObject::ReadBlock() {
  TClientPtr self = shared_from_this();
  asio::async_read(FSocket, asio::buffer(&FBlock, sizeof FBlock),
                   asio::bind_executor(FStrand, [self](asio::error_code ec, std::size_t) {
                     if (ec) return self->ReadFailed(ec.message());
                     const int32_t len = self->FBlock.Length;
                     if (len < 1) {
                       // No payload follows (if the sender is in step): read the next block.
                       Log({"CheckData Err Size:", len}, LOG_ERROR);
                       if (!AppState::IsClosing()) self->ReadBlock();
                       return;
                     }
                     if (len > MaxPayloadSize) {
                       Log({"CheckData Err Size:", len}, LOG_ERROR);
                       return self->ReadFailed("message too long");
                     }
                     self->ReadPayload();
                   }));
}

void TClientObject::ReadPayload() {
  TClientPtr self = shared_from_this();
  FPayload.reset(new char[static_cast<std::size_t>(FBlock.Length)]);
  asio::async_read(FSocket, asio::buffer(FPayload.get(), static_cast<std::size_t>(FBlock.Length)),
                   asio::bind_executor(FStrand, [self](asio::error_code ec, std::size_t) {
                     if (ec) return self->ReadFailed(ec.message());
                     if (!self->FHeard) {
                       self->FHeard = true;
                       self->LeaveSilent();
                     }
                     if (self->FBlock.Command == CMD_LOGIN) ++self->FLoginsPending;
                     auto msg = std::make_unique<TSocketData>();
                     msg->Block = self->FBlock;
                     msg->Payload = std::move(self->FPayload);
                     if (self->Active) self->ReceivedList.PushData(std::move(msg));
                     self->ReadNextOrPause();
                   }));
}

bool TClientObject::Congested(bool resuming) const {
  // Resuming waits for half the limits, so a busy client is not paused and resumed per message.
  const int shift = resuming ? 1 : 0;
  return ReceivedList.PendingCount >= (InboundHighCount >> shift) ||
         ReceivedList.PendingBytes >= (InboundHighBytes >> shift) ||
         SendList.PendingCount >= (OutboundHighCount >> shift);
}

void TClientObject::ReadNextOrPause() {
  // Once closing, no connection starts reading another message.
  if (AppState::IsClosing()) return;
  if (Congested(false)) {
    // Flag first, then look again: either this check or ResumeReading sees the other's change.
    FReadPaused = true;
    if (Congested(false) || !FReadPaused.exchange(false)) return;
  }
  ReadBlock();
}

void TClientObject::ResumeReading() {
  if (!FReadPaused || Congested(true) || !FReadPaused.exchange(false)) return;
  TClientPtr self = shared_from_this();
  asio::post(FStrand, [self] {
    if (self->Active && !AppState::IsClosing()) self->ReadBlock();
  });
}

void TClientObject::ReadFailed(const std::string& why) {
  if (!Active || ReceivedList.Stopped) return;  // torn down already: our own close
  if (FLost.exchange(true)) return;             // closed for lack of a login, then the read failed
  Log({"ON Disconnect:", FPeer, why}, LOG_INFO);
  if (!UserName().empty()) Log({"Agent disconnected:", UserNameText(), "from", FPeer}, LOG_INFO);
  // Its address gets the place back before the peer can see the close, not when the removal runs.
  LeaveSilent();
  asio::error_code ec;
  FSocket.close(ec);
  // The removal waits for the window thread, so it runs on the inbound worker, after the messages
  // that arrived before the failure.
  ReceivedList.PushConnectionLost();
}

void TClientObject::ConnectionLost() {
  Active = false;
  const QString name = UserNameText();
  FManager->RemoveClient(shared_from_this());
  FManager->Publish(EventTexts::AgentLogout(name, FConnectionId));
}

void TClientObject::Teardown() {
  Active = false;
  LeaveSilent();
  SendList.Stopped = true;
  ReceivedList.Stopped = true;
  TClientPtr self = shared_from_this();
  asio::post(FStrand, [self] { self->CloseConnection(); });
}

void TClientObject::CloseConnection() {
  FGraceTimer.cancel();
  FSilenceTimer.cancel();
  // A write under way finishes first (its completion comes back here), so a kick queued just before
  // the teardown reaches the client whole.
  if (SendList.FWriting) {
    FClosePending = true;
    return;
  }
  // Hand what is still queued to the kernel without waiting; a peer that does not read loses it.
  asio::error_code ec;
  std::vector<asio::const_buffer> bufs;
  std::vector<std::unique_ptr<TSocketData>> held;
  {
    std::lock_guard<std::mutex> g(SendList.Lock);
    while (void* item = SendList.Queue.Pop()) {
      held.emplace_back(static_cast<TSocketData*>(item));
      bufs.push_back(asio::buffer(&held.back()->Block, sizeof(TCommblock)));
      bufs.push_back(asio::buffer(held.back()->Payload.get(), held.back()->PayloadSize()));
    }
  }
  if (!bufs.empty() && FSocket.is_open()) {
    FSocket.non_blocking(true, ec);
    asio::write(FSocket, bufs, ec);
  }
  FSocket.shutdown(asio::socket_base::shutdown_both, ec);
  FSocket.close(ec);
}

// ---------------------------------------------------------------------------------------------
// TClientManager

TClientManager::TClientManager(TEventManager* hub, TSessionServices services, unsigned handlerThreads)
    : FHub(hub),
      FServices(std::move(services)),
      FPool(handlerThreads ? handlerThreads : std::max(4u, 2 * std::thread::hardware_concurrency())),
      FGate(std::make_shared<THandlerGate>(&FPool)),
      FLink(std::make_shared<TRegistryLink>(this)) {
  Limits = TLimits::From(Settings().get());
  if (FHub) {
    FSource = new TEventSource("TClientManager", FHub);
    FSource->OnAgentAlive = [this](TEventSource*, const QString& name) { OnAgentAlive(name); };
    FSource->OnAgentLogin = [](TEventSource*, const QString&) {};
    FSource->OnAgentLogout = [this](TEventSource*, const QString& name, const QString& id) {
      OnAgentLogout(name, id);
    };
    FSource->OnCallStatus = [this](TEventSource*, const QString& name, const QString& partner, int status) {
      OnCallStatus(name, partner, status);
    };
    FSource->OnConfigChanged = [this](TEventSource*) { NotifyConfigUpdate(); };
  }
}

TClientManager::TClientManager(TEventManager* hub, unsigned handlerThreads)
    : TClientManager(hub ? hub : EventManager,
                     TSessionServices{Config, DataModule1, std::make_shared<TFilingPool>(2)}, handlerThreads) {}

TClientManager::~TClientManager() {
  FLink->Close();
  if (FSource && FHub) FHub->Unregister(FSource);
  std::vector<TClientPtr> sessions;
  {
    std::lock_guard<std::mutex> g(Lock);
    FClosing = true;
    sessions.swap(FList);
    FById.clear();
    FByName.clear();
  }
  for (auto& s : sessions) s->Teardown();
  sessions.clear();
  FPasswords.Stop();  // checks under way end; their answers find the sessions torn down
  // Running handlers finish (the hub no longer blocks them once closing); later posts are dropped.
  FGate->Close();
  FPool.join();
}

void TClientManager::Publish(const TEventText& event) {
  if (Publisher) return Publisher(event);
  if (FHub) FHub->SendEvent(event);
}

bool TClientManager::WindowTakesWork() const {
  return !Publisher && FHub && !FHub->IsClosing();
}

bool TClientManager::PostToWindow(std::function<void()> work) {
  if (!WindowTakesWork()) return false;
  QMetaObject::invokeMethod(FHub, std::move(work), Qt::QueuedConnection);
  return true;
}

TClientManager::TLimits TClientManager::TLimits::From(const TServerSettings* settings) {
  TLimits l;
  if (settings) {
    l.LoginGrace = std::chrono::seconds(settings->LoginGrace);
    l.MaxSilentPerAddress = settings->MaxSilentPerAddress;
    l.FailedLoginsPerAddress = settings->FailedLoginsPerAddress;
  }
  return l;
}

void TClientManager::OnConnect(asio::ip::tcp::socket socket) {
  asio::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  const std::string peer = ec ? std::string() : ep.address().to_string();
  Log({"ONConnect:", peer}, LOG_INFO);
  // An address that already holds its cap of connections silent for a while gets no more: one
  // host cannot take every descriptor. The newest are not judged yet (their logins may be on the
  // way), so a whole call centre reconnecting at once through one address is never cut.
  if (Limits.MaxSilentPerAddress > 0) {
    std::unique_lock<std::mutex> g(Lock);
    auto it = FSilentByPeer.find(peer);
    if (it != FSilentByPeer.end() && it->second >= Limits.MaxSilentPerAddress) {
      g.unlock();
      LogSilentCap(peer);
      socket.close(ec);
      return;
    }
  }
  TClientPtr session = CreateClient(std::move(socket));
  if (session) session->Start();
}

void TClientManager::LogSilentCap(const std::string& peer) {
  if (FSilentLog.Due(peer))
    Log({"Refused connection from", peer, "which has", Limits.MaxSilentPerAddress,
         "connections that sent nothing yet (logged once a minute per address)"},
        LOG_ERROR);
}

TClientPtr TClientManager::CreateClient(asio::ip::tcp::socket socket) {
  std::lock_guard<std::mutex> g(Lock);
  if (FClosing) return nullptr;
  // Ids are unique among live connections; skipping the ids in use makes wrap-around harmless.
  do {
    ++FNextId;
  } while (FNextId == 0 || FById.count(FNextId));
  auto session = std::make_shared<TClientObject>(this, std::move(socket), FNextId);
  session->FSerial = ++FNextSerial;
  FList.push_back(session);
  FById[session->ConnectionId()] = session.get();
  return session;
}

void TClientManager::AddClient(const TClientPtr& session) {
  std::lock_guard<std::mutex> g(Lock);
  if (FClosing || FById.count(session->ConnectionId())) return;
  FList.push_back(session);
  FById[session->ConnectionId()] = session.get();
}

bool TClientManager::RemoveFromList(TClientObject* session) {
  auto it = std::find_if(FList.begin(), FList.end(), [&](const TClientPtr& s) { return s.get() == session; });
  if (it == FList.end()) return false;
  FList.erase(it);
  FById.erase(session->ConnectionId());
  auto named = FByName.find(session->UserName());
  if (named != FByName.end()) {
    std::erase(named->second, session);
    if (named->second.empty()) FByName.erase(named);
  }
  return true;
}

void TClientManager::RemoveClient(const TClientPtr& session) {
  if (!session) return;
  {
    std::lock_guard<std::mutex> g(Lock);
    if (!RemoveFromList(session.get())) return;
  }
  Publish(EventTexts::SessionClosed(session->UserNameText()));
  session->Teardown();
}

void TClientManager::SetUserName(TClientObject* session, const std::string& name) {
  std::lock_guard<std::mutex> g(Lock);
  const std::string old = session->UserName();
  const bool listed = FById.count(session->ConnectionId()) > 0;
  if (listed && old != name) {
    auto named = FByName.find(old);
    if (named != FByName.end()) {
      std::erase(named->second, session);
      if (named->second.empty()) FByName.erase(named);
    }
  }
  {
    std::lock_guard<std::mutex> n(session->FNameLock);
    session->FUserName = name;
  }
  if (listed && old != name) {
    auto& v = FByName[name];
    auto at = std::upper_bound(v.begin(), v.end(), session,
                               [](TClientObject* a, TClientObject* b) { return a->FSerial < b->FSerial; });
    v.insert(at, session);
  }
}

TClientPtr TClientManager::FindClientByName(const std::string& name) const {
  std::lock_guard<std::mutex> g(Lock);
  auto named = FByName.find(name);
  if (named == FByName.end() || named->second.empty()) return nullptr;
  return named->second.back()->shared_from_this();
}

TClientPtr TClientManager::FindClientById(uint32_t id) const {
  std::lock_guard<std::mutex> g(Lock);
  auto it = FById.find(id);
  return it == FById.end() ? nullptr : it->second->shared_from_this();
}

void TClientManager::KickClient(const std::string& name, uint8_t reason) {
  if (TClientPtr s = FindClientByName(name)) s->SendKick(reason);
}

void TClientManager::NotifyConfigUpdate() {
  Log({"ClientManager Notify Client Config UPdate"}, LOG_INFO);
  std::lock_guard<std::mutex> g(Lock);
  for (auto& s : FList)
    if (s->LoggedIn) s->SendConfig();
}

std::size_t TClientManager::Count() const {
  std::lock_guard<std::mutex> g(Lock);
  return FList.size();
}

std::vector<TClientPtr> TClientManager::Snapshot() const {
  std::lock_guard<std::mutex> g(Lock);
  return FList;
}

void TClientManager::OnAgentAlive(const QString& userName) {
  std::lock_guard<std::mutex> g(Lock);
  auto named = FByName.find(ToAnsi(userName).toStdString());
  if (named != FByName.end() && !named->second.empty()) named->second.front()->LastActive = NowOleDate();
}

void TClientManager::OnAgentLogout(const QString&, const QString& rest) {
  // The hub splits at the first blank, but an account name may hold blanks of its own.
  uint32_t id = 0;
  if (!EventTexts::LogoutSessionNumber(rest, id)) return;
  RemoveClient(FindClientById(id));
}

void TClientManager::OnCallStatus(const QString& userName, const QString&, int status) {
  if (TClientPtr s = FindClientByName(ToAnsi(userName).toStdString())) s->Status = status;
}

// ---------------------------------------------------------------------------------------------
// Process-wide entry points

bool RaiseOpenFilesLimit() {
#ifdef _WIN32
  return true;
#else
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur == lim.rlim_max) return true;
  lim.rlim_cur = lim.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
#endif
}

// ---------------------------------------------------------------------------------------------
// Command handling (inbound worker)

void TClientObject::Dispatch(const TSocketData& msg) {
  const uint8_t code = msg.Block.Command;
  try {
    switch (code) {
      case CMD_LOGIN: {
        // Pending until answered, whatever happens to it, so the grace time never cuts it short.
        struct TDone {
          std::atomic<int>& n;
          ~TDone() { --n; }
        } done{FLoginsPending};
        const auto r = TakeApart<TLoginRequest>(msg);
        ProcessLogin(FieldBytes(r.UserName), FieldBytes(r.Password));
        break;
      }
      case CMD_LOGOUT:
        ProcessLogout(TakeApart<TLogoutRecord>(msg));
        break;
      case CMD_HEARTBEAT:
        ProcessHeartbeat(TakeApart<THeartbeatRecord>(msg));
        break;
      case CMD_CALLSTATUS:
        ProcessCallStatus(TakeApart<TAgentStatusRecord>(msg));
        break;
      case CMD_CALLRECORD:
        ProcessCallRecord(TakeApart<TCallRecord>(msg));
        break;
      case CMD_SENDFILE:
        ProcessSendFile(TakeApart<TSendFileRequest>(msg));
        break;
      default:
        Log({"Bad Command:", int(code)}, LOG_ERROR);
        break;
    }
  } catch (const std::exception& e) {
    Log({"Command Error:", int(code), e.what()}, LOG_ERROR);
  } catch (...) {
    Log({"Command Error:", int(code)}, LOG_ERROR);
  }
}

bool TClientObject::RequireLogin(uint8_t command) {
  if (LoggedIn) return true;
  Log({"Refused, not logged in: command", int(command), "from", FPeer}, LOG_ERROR);
  return false;
}

namespace {
bool CheckPassword(TDataModule1* db, const std::string& userName, const std::string& password,
                   std::optional<tUserInfoModel>& account) {
  return db &&
         db->CheckUserLogin(FromAnsi(QByteArray::fromStdString(userName)),
                                     FromAnsi(QByteArray::fromStdString(password)), account) &&
         account.has_value();
}
}  // namespace

void TClientObject::ProcessLogin(const std::string& userName, const std::string& password) {
  LoggedIn = false;
  std::optional<tUserInfoModel> account;
  if (!FManager->FThrottle.Allowed(userName, FPeer)) return FinishLogin(userName, false, std::nullopt, false);
  const bool ok = CheckPassword(FManager->FServices.Database, userName, password, account);
  FinishLogin(userName, ok, std::move(account), true);
}

bool TClientObject::BeginLogin(const TSocketData& msg) {
  TLoginRequest r;
  try {
    r = TakeApart<TLoginRequest>(msg);
  } catch (const std::exception& e) {
    --FLoginsPending;
    Log({"Command Error:", int(CMD_LOGIN), e.what()}, LOG_ERROR);
    return false;
  }
  const std::string userName = FieldBytes(r.UserName), password = FieldBytes(r.Password);
  LoggedIn = false;
  if (!FManager->FThrottle.Allowed(userName, FPeer)) {
    FinishLogin(userName, false, std::nullopt, false);
    --FLoginsPending;
    return false;
  }
  TDataModule1* const db = FManager->FServices.Database;
  // An agent that logged in a moment ago with the same password (a reconnect) needs no check, so
  // no trip to the password threads and back.
  std::optional<tUserInfoModel> cached;
  if (db && db->CheckCachedLogin(FromAnsi(QByteArray::fromStdString(userName)),
                                 FromAnsi(QByteArray::fromStdString(password)), cached)) {
    FinishLogin(userName, true, std::move(cached), true);
    --FLoginsPending;
    return false;
  }
  TClientPtr self = shared_from_this();
  return FManager->FPasswords.Post([self, db, userName, password] {
    auto account = std::make_shared<std::optional<tUserInfoModel>>();
    const bool ok = CheckPassword(db, userName, password, *account);
    // Back on the handler pool: the answer, then this session's next messages, in order.
    self->FGate->Post([self, userName, ok, account] {
      try {
        self->FinishLogin(userName, ok, std::move(*account), true);
      } catch (const std::exception& e) {
        Log({"Command Error:", int(CMD_LOGIN), e.what()}, LOG_ERROR);
      }
      --self->FLoginsPending;
      self->ReceivedList.Schedule();
    });
  });
}

void TClientObject::FinishLogin(const std::string& userName, bool ok, std::optional<tUserInfoModel> account,
                                bool checked) {
  if (!Active) return;
  TLoginAnswer answer = ZeroRecord<TLoginAnswer>();
  const QString name = FromAnsi(QByteArray::fromStdString(userName));
  const TServerSettingsPtr settings = FManager->Settings();
  if (ok) {
    FManager->FThrottle.Succeeded(userName, FPeer);
  } else if (checked) {
    Log({"Login failed:", name, "from", FPeer}, LOG_ERROR);
    FManager->FThrottle.Failed(userName, FPeer, FManager->Limits.FailedLoginsPerAddress);
  }
  if (!ok) {
    Log({"Login refused:", name, "from", FPeer, "(unknown account or wrong password)"}, LOG_ERROR);
    SetFieldBytes(answer.UserName, userName);
    answer.Result = 2;
    answer.Mp3Bit = settings ? settings->Mp3Bit : 0;
    answer.SampleRate = settings ? settings->SampleRate : 0;
    SendLoginAnswer(answer);
    return;
  }
  // The account moves to this connection: the other session learns why and goes. A repeated login
  // on this very connection removes nothing.
  if (TClientPtr other = FManager->FindClientByName(userName); other && other.get() != this) {
    other->SendKick(1);
    FManager->RemoveClient(other);
  }
  FManager->SetUserName(this, userName);
  LoginTime = NowOleDate();
  LastActive = LoginTime.load();
  SetFieldText(answer.UserName, account->username);
  answer.Result = 0;
  answer.Compress = settings && settings->Compress ? 1 : 0;
  answer.Mp3Bit = settings ? settings->Mp3Bit : 0;
  answer.SampleRate = settings ? settings->SampleRate : 0;
  SetFieldText(answer.SkypeId, account->skypeid);
  SetFieldText(answer.SkypePassword, account->skypepassword);
  SetFieldText(answer.QuitPassword, account->quitpassword);
  LoggedIn = true;
  Log({"Login accepted:", name, "from", FPeer}, LOG_INFO);
  SendLoginAnswer(answer);
  FManager->Publish(EventTexts::AgentLogin(name));
}

// The name a logout or heartbeat may speak for: the session's own logged-in account. Another name
// would let any connection mark that agent offline or keep it alive.
bool TClientObject::OwnName(const char (&field)[32], const char* what, bool loggedIn) {
  if (loggedIn && FieldBytes(field) == UserName()) return true;
  Log({"Refused", what, "for another agent:", FieldText(field),
       "session:", loggedIn ? UserNameText() : QString(), "from", FPeer},
      LOG_ERROR);
  return false;
}

void TClientObject::ProcessLogout(const TLogoutRecord& record) {
  const bool wasLoggedIn = LoggedIn.exchange(false);
  // This session ends whatever the record says; the event names only its own account.
  // A matching record names the same bytes as the session, so the session's name serves both cases.
  OwnName(record.UserName, "logout", wasLoggedIn);
  const QString name = wasLoggedIn ? UserNameText() : QString();
  if (wasLoggedIn) Log({"Agent logged out:", name, "from", FPeer}, LOG_INFO);
  // The registry's subscriber removes this session, which disconnects the client.
  FManager->Publish(EventTexts::AgentLogout(name, FConnectionId));
}

void TClientObject::ProcessHeartbeat(const THeartbeatRecord& record) {
  LastActive = NowOleDate();
  if (OwnName(record.UserName, "heartbeat", LoggedIn))
    FManager->Publish(EventTexts::AgentAlive(FieldText(record.UserName)));
}

void TClientObject::ProcessCallStatus(const TAgentStatusRecord& record) {
  if (!RequireLogin(CMD_CALLSTATUS)) return;
  // A client reports its own agent only: another name would put a stranger on the panel.
  if (FieldBytes(record.UserName) != UserName()) {
    Log({"Refused status of another agent:", FieldText(record.UserName), "session:", UserNameText()}, LOG_ERROR);
    return;
  }
  const QString name = FieldText(record.UserName);
  Log({"ProcessCallStatus Userid:", name + QLatin1Char(' ') + QString::number(record.Status)}, LOG_INFO);
  Status = record.Status;
  FManager->Publish(EventTexts::CallStatus(record.Status, name, FieldText(record.Partner)));
}

void TClientObject::ProcessCallRecord(const TCallRecord& record) {
  if (!RequireLogin(CMD_CALLRECORD)) return;
  if (FieldBytes(record.UserName) != UserName()) {
    Log({"Refused call record of another agent:", FieldText(record.UserName), "session:", UserNameText()},
        LOG_ERROR);
    return;
  }
  tCallModel call;
  call.callid = FieldText(record.CallId);
  call.username = FieldText(record.UserName);
  call.partnerskypeid = FieldText(record.Partner);
  call.createdate = NowOleDate();
  call.callstartdate = record.CallStart;
  call.callenddate = record.CallEnd;
  call.callduration = record.TalkTime;
  call.isupload = record.RecordFailed ? 2 : 0;
  TDataModule1* const db = FManager->FServices.Database;
  if (db && db->AddCall(call)) FManager->Publish(EventTexts::CallStored(call.username));
}

void TClientObject::ProcessSendFile(const TSendFileRequest& record) {
  if (!RequireLogin(CMD_SENDFILE)) return;
  asio::error_code ec;
  const asio::ip::address peer = asio::ip::make_address(FPeer, ec);
  const TSessionServices& services = FManager->FServices;
  TFileTransfer::THooks hooks;
  // The result goes to the session the agent has in this registry when the file is done, if it has
  // one then.
  hooks.SendResult = [link = FManager->Link()](const std::string& user, const TSendFileResult& result) {
    link->With([&](TClientManager& registry) {
      if (TClientPtr s = registry.FindClientByName(user)) s->SendFileResult(result);
    });
  };
  hooks.RecordCall = [db = services.Database](const QString& user, const QString& callId, const QString& path) {
    return db && db->AddCallFromRecordFile(user, callId, path);
  };
  hooks.CallStored = [hub = FManager->FHub](const QString& user) {
    if (hub) hub->SendEvent(EventTexts::CallStored(user));
  };
  TFileTransferSettings settings;
  if (services.Config) settings = TFileTransferSettings::FromConfig(*services.Config, services.Filing);
  TFileTransfer::Begin(
      FSocket.get_executor(), UserName(), peer, record, [this](const TSendFileAnswer& a) { SendFileAnswer(a); },
      std::move(hooks), std::move(settings));
}

void TClientObject::SendKick(uint8_t reason) {
  TKickRecord r = ZeroRecord<TKickRecord>();
  SetFieldBytes(r.UserName, UserName());
  r.Reason = reason;
  SendList.PushData(MakeMessage(CMD_KICK, r));
}

void TClientObject::SendLoginAnswer(const TLoginAnswer& answer) {
  SendList.PushData(MakeMessage(CMD_LOGINANSWER, answer));
}

void TClientObject::SendFileAnswer(const TSendFileAnswer& answer) {
  Log({"Client send fiile:", FieldText(answer.FileName)}, LOG_INFO);
  SendList.PushData(MakeMessage(CMD_FILEANSWER, answer));
}

void TClientObject::SendConfig() {
  Log({"Notify Client config update."}, LOG_INFO);
  TConfigRecord r = ZeroRecord<TConfigRecord>();
  const TServerSettingsPtr settings = FManager->Settings();
  r.Compress = settings && settings->Compress ? 1 : 0;
  r.Mp3Bit = settings ? settings->Mp3Bit : 0;
  r.SampleRate = settings ? settings->SampleRate : 0;
  SendList.PushData(MakeMessage(CMD_CONFIG, r));
}

void TClientObject::SendFileResult(const TSendFileResult& result) {
  Log({"Notify Client Resend file:", FieldText(result.FileName)}, LOG_INFO);
  SendList.PushData(MakeMessage(CMD_FILERESULT, result));
}
