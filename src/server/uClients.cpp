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
#endif

#include <algorithm>
#include <optional>

TClientManager* Clients = nullptr;

TServerSettingsPtr TClientManager::Settings() const {
  return services_.Config ? services_.Config->Settings() : nullptr;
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

bool THandlerGate::Post(std::function<void()> work) {
  std::shared_lock<std::shared_mutex> g(lock_);
  if (!pool_) return false;
  asio::post(*pool_, std::move(work));
  return true;
}

void THandlerGate::Close() {
  std::unique_lock<std::shared_mutex> g(lock_);
  pool_ = nullptr;
}

bool TRegistryLink::With(const std::function<void(TClientManager&)>& work) {
  std::shared_lock<std::shared_mutex> g(lock_);
  if (!registry_) return false;
  work(*registry_);
  return true;
}

void TRegistryLink::Close() {
  std::unique_lock<std::shared_mutex> g(lock_);
  registry_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TLogThrottle

bool TLogThrottle::Due(const std::string& key) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(lock_);
  // Keys of a long-past flood go, so the map stays small whatever the number of addresses.
  if (last_.size() > 4096) std::erase_if(last_, [&](const auto& e) { return now - e.second >= every_; });
  auto [it, added] = last_.try_emplace(key, now);
  if (added) return true;
  if (now - it->second < every_) return false;
  it->second = now;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TPasswordPool

TPasswordPool::TPasswordPool(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

TPasswordPool::~TPasswordPool() {
  Stop();
}

void TPasswordPool::Stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopped_) return;
    stopped_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

bool TPasswordPool::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (stopped_) return false;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

void TPasswordPool::Run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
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
  std::lock_guard<std::mutex> g(lock_);
  auto a = addresses_.find(address);
  if (a != addresses_.end() && a->second.Until > now) return false;
  auto p = pairs_.find({account, address});
  return p == pairs_.end() || p->second.Until <= now;
}

void TLoginThrottle::Failed(const std::string& account, const std::string& address, int perAddress,
                            TClock::time_point now) {
  std::lock_guard<std::mutex> g(lock_);
  Prune(pairs_, now);
  Prune(addresses_, now);
  TState& st = pairs_[{account, address}];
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
  TState& at = addresses_[address];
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
  std::lock_guard<std::mutex> g(lock_);
  pairs_.erase({account, address});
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
  if (draining_) return false;
  draining_ = true;
  return true;
}

std::unique_ptr<TSocketData> TSocketDataList::Next() {
  std::lock_guard<std::mutex> g(Lock);
  auto* msg = Stopped ? nullptr : static_cast<TSocketData*>(Queue.Pop());
  if (!msg) {
    draining_ = false;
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
  return msg.Payload && msg.Block.Command == CMD_HEARTBEAT && Client->manager_->WindowTakesWork();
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
  if (!(onWindow ? Client->manager_->PostToWindow(work) : Client->gate_->Post(work))) {
    std::lock_guard<std::mutex> g(Lock);
    draining_ = false;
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
  asio::post(Client->strand_, [self] { self->SendList.WriteNext(); });
}

void TSocketSendDataList::WriteNext() {
  // Once stopped, what is left is flushed or dropped by CloseConnection.
  writing_ = Next();
  if (!writing_) return;
  Client->ResumeReading();
  TClientPtr self = Client->shared_from_this();
  std::array<asio::const_buffer, 2> bufs = {asio::buffer(&writing_->Block, sizeof(TCommblock)),
                                            asio::buffer(writing_->Payload.get(), writing_->PayloadSize())};
  asio::async_write(Client->socket_, bufs,
                    asio::bind_executor(Client->strand_, [self](asio::error_code ec, std::size_t) {
                      // A failed write loses this message only; the reader notices a dead connection.
                      if (ec) Log({"Send to Client Error:", ec.value()}, LOG_ERROR);
                      self->SendList.writing_.reset();
                      if (self->closePending_) return self->CloseConnection();
                      self->SendList.WriteNext();
                    }));
}

// ---------------------------------------------------------------------------------------------
// TClientObject

TClientObject::TClientObject(TClientManager* manager, asio::ip::tcp::socket socket, uint32_t connectionId)
    : manager_(manager),
      gate_(manager->gate_),
      socket_(std::move(socket)),
      strand_(asio::make_strand(socket_.get_executor())),
      connectionId_(connectionId) {
  asio::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (!ec) peer_ = ep.address().to_string();
}

TClientObject::~TClientObject() = default;

std::string TClientObject::UserName() const {
  std::lock_guard<std::mutex> g(nameLock_);
  return userName_;
}

QString TClientObject::UserNameText() const {
  return FromAnsi(QByteArray::fromStdString(UserName()));
}

void TClientObject::Start() {
  SetKeepAlive(socket_);
  TClientPtr self = shared_from_this();
  asio::dispatch(strand_, [self] {
    if (!self->Active) return;  // torn down before it started; the registry may be gone
    const TClientManager::TLimits& limits = self->manager_->Limits;
    if (limits.LoginGrace.count() > 0) self->ArmGrace(limits.LoginGrace);
    if (limits.MaxSilentPerAddress > 0) {
      auto after = limits.SilentAfter;
      if (limits.LoginGrace.count() > 0) after = std::min(after, limits.LoginGrace / 2);
      self->silenceTimer_.expires_after(after);
      self->silenceTimer_.async_wait([self](asio::error_code ec) {
        if (!ec) self->SilenceOver();
      });
    }
    self->ReadBlock();
  });
}

void TClientObject::ArmGrace(std::chrono::milliseconds after) {
  graceTimer_.expires_after(after);
  TClientPtr self = shared_from_this();
  graceTimer_.async_wait([self](asio::error_code ec) {
    if (!ec) self->GraceOver();
  });
}

void TClientObject::GraceOver() {
  if (!Active || LoggedIn || ReceivedList.Stopped) return;
  // A login being checked right now is given its answer; it is judged again after another grace.
  if (loginsPending_ > 0) return ArmGrace(manager_->Limits.LoginGrace);
  if (manager_->graceLog_.Due(peer_))
    Log({"Closed, no login within", int(manager_->Limits.LoginGrace.count() / 1000), "s:", peer_,
         "(logged once a minute per address)"},
        LOG_ERROR);
  ReadFailed("no login in time");
}

void TClientObject::SilenceOver() {
  if (heard_ || !Active || ReceivedList.Stopped) return;
  const int cap = manager_->Limits.MaxSilentPerAddress;
  {
    // Active is looked at again under the lock: a teardown after this point finds silent_ set.
    std::lock_guard<std::mutex> g(manager_->Lock);
    if (!Active || manager_->closing_) return;
    int& silent = manager_->silentByPeer_[peer_];
    if (silent < cap) {
      ++silent;
      silent_ = true;
      return;
    }
  }
  manager_->LogSilentCap(peer_);
  ReadFailed("too many silent connections from its address");
}

void TClientObject::LeaveSilent() {
  std::lock_guard<std::mutex> g(manager_->Lock);
  if (!silent_) return;
  silent_ = false;
  auto it = manager_->silentByPeer_.find(peer_);
  if (it != manager_->silentByPeer_.end() && --it->second <= 0) manager_->silentByPeer_.erase(it);
}

void TClientObject::ReadBlock() {
  TClientPtr self = shared_from_this();
  asio::async_read(socket_, asio::buffer(&block_, sizeof block_),
                   asio::bind_executor(strand_, [self](asio::error_code ec, std::size_t) {
                     if (ec) return self->ReadFailed(ec.message());
                     const int32_t len = self->block_.Length;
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
  payload_.reset(new char[static_cast<std::size_t>(block_.Length)]);
  asio::async_read(socket_, asio::buffer(payload_.get(), static_cast<std::size_t>(block_.Length)),
                   asio::bind_executor(strand_, [self](asio::error_code ec, std::size_t) {
                     if (ec) return self->ReadFailed(ec.message());
                     if (!self->heard_) {
                       self->heard_ = true;
                       self->LeaveSilent();
                     }
                     if (self->block_.Command == CMD_LOGIN) ++self->loginsPending_;
                     auto msg = std::make_unique<TSocketData>();
                     msg->Block = self->block_;
                     msg->Payload = std::move(self->payload_);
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
    readPaused_ = true;
    if (Congested(false) || !readPaused_.exchange(false)) return;
  }
  ReadBlock();
}

void TClientObject::ResumeReading() {
  if (!readPaused_ || Congested(true) || !readPaused_.exchange(false)) return;
  TClientPtr self = shared_from_this();
  asio::post(strand_, [self] {
    if (self->Active && !AppState::IsClosing()) self->ReadBlock();
  });
}

void TClientObject::ReadFailed(const std::string& why) {
  if (!Active || ReceivedList.Stopped) return;  // torn down already: our own close
  if (lost_.exchange(true)) return;             // closed for lack of a login, then the read failed
  Log({"ON Disconnect:", peer_, why}, LOG_INFO);
  if (!UserName().empty()) Log({"Agent disconnected:", UserNameText(), "from", peer_}, LOG_INFO);
  // Its address gets the place back before the peer can see the close, not when the removal runs.
  LeaveSilent();
  asio::error_code ec;
  socket_.close(ec);
  // The removal waits for the window thread, so it runs on the inbound worker, after the messages
  // that arrived before the failure.
  ReceivedList.PushConnectionLost();
}

void TClientObject::ConnectionLost() {
  Active = false;
  const QString name = UserNameText();
  manager_->RemoveClient(shared_from_this());
  manager_->Publish(EventTexts::AgentLogout(name, connectionId_));
}

void TClientObject::Teardown() {
  Active = false;
  LeaveSilent();
  SendList.Stopped = true;
  ReceivedList.Stopped = true;
  TClientPtr self = shared_from_this();
  asio::post(strand_, [self] { self->CloseConnection(); });
}

void TClientObject::CloseConnection() {
  graceTimer_.cancel();
  silenceTimer_.cancel();
  // A write under way finishes first (its completion comes back here), so a kick queued just before
  // the teardown reaches the client whole.
  if (SendList.writing_) {
    closePending_ = true;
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
  if (!bufs.empty() && socket_.is_open()) {
    socket_.non_blocking(true, ec);
    asio::write(socket_, bufs, ec);
  }
  socket_.shutdown(asio::socket_base::shutdown_both, ec);
  socket_.close(ec);
}

// ---------------------------------------------------------------------------------------------
// TClientManager

TClientManager::TClientManager(TEventManager* hub, TSessionServices services, unsigned handlerThreads)
    : hub_(hub),
      services_(std::move(services)),
      pool_(handlerThreads ? handlerThreads : std::max(4u, 2 * std::thread::hardware_concurrency())),
      gate_(std::make_shared<THandlerGate>(&pool_)),
      link_(std::make_shared<TRegistryLink>(this)) {
  Limits = TLimits::From(Settings().get());
  if (hub_) {
    source_ = new TEventSource("TClientManager", hub_);
    source_->OnAgentAlive = [this](TEventSource*, const QString& name) { OnAgentAlive(name); };
    source_->OnAgentLogin = [](TEventSource*, const QString&) {};
    source_->OnAgentLogout = [this](TEventSource*, const QString& name, const QString& id) {
      OnAgentLogout(name, id);
    };
    source_->OnCallStatus = [this](TEventSource*, const QString& name, const QString& partner, int status) {
      OnCallStatus(name, partner, status);
    };
    source_->OnConfigChanged = [this](TEventSource*) { NotifyConfigUpdate(); };
  }
}

TClientManager::TClientManager(TEventManager* hub, unsigned handlerThreads)
    : TClientManager(hub ? hub : EventManager,
                     TSessionServices{Config, DataModule1, std::make_shared<TFilingPool>(2)}, handlerThreads) {}

TClientManager::~TClientManager() {
  link_->Close();
  if (source_ && hub_) hub_->Unregister(source_);
  std::vector<TClientPtr> sessions;
  {
    std::lock_guard<std::mutex> g(Lock);
    closing_ = true;
    sessions.swap(list_);
    byId_.clear();
    byName_.clear();
  }
  for (auto& s : sessions) s->Teardown();
  sessions.clear();
  passwords_.Stop();  // checks under way end; their answers find the sessions torn down
  // Running handlers finish (the hub no longer blocks them once closing); later posts are dropped.
  gate_->Close();
  pool_.join();
}

void TClientManager::Publish(const TEventText& event) {
  if (Publisher) return Publisher(event);
  if (hub_) hub_->SendEvent(event);
}

bool TClientManager::WindowTakesWork() const {
  return !Publisher && hub_ && !hub_->IsClosing();
}

bool TClientManager::PostToWindow(std::function<void()> work) {
  if (!WindowTakesWork()) return false;
  QMetaObject::invokeMethod(hub_, std::move(work), Qt::QueuedConnection);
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
    auto it = silentByPeer_.find(peer);
    if (it != silentByPeer_.end() && it->second >= Limits.MaxSilentPerAddress) {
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
  if (silentLog_.Due(peer))
    Log({"Refused connection from", peer, "which has", Limits.MaxSilentPerAddress,
         "connections that sent nothing yet (logged once a minute per address)"},
        LOG_ERROR);
}

TClientPtr TClientManager::CreateClient(asio::ip::tcp::socket socket) {
  std::lock_guard<std::mutex> g(Lock);
  if (closing_) return nullptr;
  // Ids are unique among live connections; skipping the ids in use makes wrap-around harmless.
  do {
    ++nextId_;
  } while (nextId_ == 0 || byId_.count(nextId_));
  auto session = std::make_shared<TClientObject>(this, std::move(socket), nextId_);
  session->serial_ = ++nextSerial_;
  list_.push_back(session);
  byId_[session->ConnectionId()] = session.get();
  return session;
}

void TClientManager::AddClient(const TClientPtr& session) {
  std::lock_guard<std::mutex> g(Lock);
  if (closing_ || byId_.count(session->ConnectionId())) return;
  list_.push_back(session);
  byId_[session->ConnectionId()] = session.get();
}

bool TClientManager::RemoveFromList(TClientObject* session) {
  auto it = std::find_if(list_.begin(), list_.end(), [&](const TClientPtr& s) { return s.get() == session; });
  if (it == list_.end()) return false;
  list_.erase(it);
  byId_.erase(session->ConnectionId());
  auto named = byName_.find(session->UserName());
  if (named != byName_.end()) {
    std::erase(named->second, session);
    if (named->second.empty()) byName_.erase(named);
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
  const bool listed = byId_.count(session->ConnectionId()) > 0;
  if (listed && old != name) {
    auto named = byName_.find(old);
    if (named != byName_.end()) {
      std::erase(named->second, session);
      if (named->second.empty()) byName_.erase(named);
    }
  }
  {
    std::lock_guard<std::mutex> n(session->nameLock_);
    session->userName_ = name;
  }
  if (listed && old != name) {
    auto& v = byName_[name];
    auto at = std::upper_bound(v.begin(), v.end(), session,
                               [](TClientObject* a, TClientObject* b) { return a->serial_ < b->serial_; });
    v.insert(at, session);
  }
}

TClientPtr TClientManager::FindClientByName(const std::string& name) const {
  std::lock_guard<std::mutex> g(Lock);
  auto named = byName_.find(name);
  if (named == byName_.end() || named->second.empty()) return nullptr;
  return named->second.back()->shared_from_this();
}

TClientPtr TClientManager::FindClientById(uint32_t id) const {
  std::lock_guard<std::mutex> g(Lock);
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second->shared_from_this();
}

void TClientManager::KickClient(const std::string& name, uint8_t reason) {
  if (TClientPtr s = FindClientByName(name)) s->SendKick(reason);
}

void TClientManager::NotifyConfigUpdate() {
  Log({"ClientManager Notify Client Config UPdate"}, LOG_INFO);
  std::lock_guard<std::mutex> g(Lock);
  for (auto& s : list_)
    if (s->LoggedIn) s->SendConfig();
}

std::size_t TClientManager::Count() const {
  std::lock_guard<std::mutex> g(Lock);
  return list_.size();
}

std::vector<TClientPtr> TClientManager::Snapshot() const {
  std::lock_guard<std::mutex> g(Lock);
  return list_;
}

void TClientManager::OnAgentAlive(const QString& userName) {
  std::lock_guard<std::mutex> g(Lock);
  auto named = byName_.find(ToAnsi(userName).toStdString());
  if (named != byName_.end() && !named->second.empty()) named->second.front()->LastActive = NowOleDate();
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
        } done{loginsPending_};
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
  Log({"Refused, not logged in: command", int(command), "from", peer_}, LOG_ERROR);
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
  if (!manager_->throttle_.Allowed(userName, peer_)) return FinishLogin(userName, false, std::nullopt, false);
  const bool ok = CheckPassword(manager_->services_.Database, userName, password, account);
  FinishLogin(userName, ok, std::move(account), true);
}

bool TClientObject::BeginLogin(const TSocketData& msg) {
  TLoginRequest r;
  try {
    r = TakeApart<TLoginRequest>(msg);
  } catch (const std::exception& e) {
    --loginsPending_;
    Log({"Command Error:", int(CMD_LOGIN), e.what()}, LOG_ERROR);
    return false;
  }
  const std::string userName = FieldBytes(r.UserName), password = FieldBytes(r.Password);
  LoggedIn = false;
  if (!manager_->throttle_.Allowed(userName, peer_)) {
    FinishLogin(userName, false, std::nullopt, false);
    --loginsPending_;
    return false;
  }
  TClientPtr self = shared_from_this();
  TDataModule1* const db = manager_->services_.Database;
  return manager_->passwords_.Post([self, db, userName, password] {
    auto account = std::make_shared<std::optional<tUserInfoModel>>();
    const bool ok = CheckPassword(db, userName, password, *account);
    // Back on the handler pool: the answer, then this session's next messages, in order.
    self->gate_->Post([self, userName, ok, account] {
      try {
        self->FinishLogin(userName, ok, std::move(*account), true);
      } catch (const std::exception& e) {
        Log({"Command Error:", int(CMD_LOGIN), e.what()}, LOG_ERROR);
      }
      --self->loginsPending_;
      self->ReceivedList.Schedule();
    });
  });
}

void TClientObject::FinishLogin(const std::string& userName, bool ok, std::optional<tUserInfoModel> account,
                                bool checked) {
  if (!Active) return;
  TLoginAnswer answer = ZeroRecord<TLoginAnswer>();
  const QString name = FromAnsi(QByteArray::fromStdString(userName));
  const TServerSettingsPtr settings = manager_->Settings();
  if (ok) {
    manager_->throttle_.Succeeded(userName, peer_);
  } else if (checked) {
    Log({"Login failed:", name, "from", peer_}, LOG_ERROR);
    manager_->throttle_.Failed(userName, peer_, manager_->Limits.FailedLoginsPerAddress);
  }
  if (!ok) {
    Log({"Login refused:", name, "from", peer_, "(unknown account or wrong password)"}, LOG_ERROR);
    SetFieldBytes(answer.UserName, userName);
    answer.Result = 2;
    answer.Mp3Bit = settings ? settings->Mp3Bit : 0;
    answer.SampleRate = settings ? settings->SampleRate : 0;
    SendLoginAnswer(answer);
    return;
  }
  // The account moves to this connection: the other session learns why and goes. A repeated login
  // on this very connection removes nothing.
  if (TClientPtr other = manager_->FindClientByName(userName); other && other.get() != this) {
    other->SendKick(1);
    manager_->RemoveClient(other);
  }
  manager_->SetUserName(this, userName);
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
  Log({"Login accepted:", name, "from", peer_}, LOG_INFO);
  SendLoginAnswer(answer);
  manager_->Publish(EventTexts::AgentLogin(name));
}

// The name a logout or heartbeat may speak for: the session's own logged-in account. Another name
// would let any connection mark that agent offline or keep it alive.
bool TClientObject::OwnName(const char (&field)[32], const char* what, bool loggedIn) {
  if (loggedIn && FieldBytes(field) == UserName()) return true;
  Log({"Refused", what, "for another agent:", FieldText(field),
       "session:", loggedIn ? UserNameText() : QString(), "from", peer_},
      LOG_ERROR);
  return false;
}

void TClientObject::ProcessLogout(const TLogoutRecord& record) {
  const bool wasLoggedIn = LoggedIn.exchange(false);
  // This session ends whatever the record says; the event names only its own account.
  // A matching record names the same bytes as the session, so the session's name serves both cases.
  OwnName(record.UserName, "logout", wasLoggedIn);
  const QString name = wasLoggedIn ? UserNameText() : QString();
  if (wasLoggedIn) Log({"Agent logged out:", name, "from", peer_}, LOG_INFO);
  // The registry's subscriber removes this session, which disconnects the client.
  manager_->Publish(EventTexts::AgentLogout(name, connectionId_));
}

void TClientObject::ProcessHeartbeat(const THeartbeatRecord& record) {
  LastActive = NowOleDate();
  if (OwnName(record.UserName, "heartbeat", LoggedIn))
    manager_->Publish(EventTexts::AgentAlive(FieldText(record.UserName)));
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
  manager_->Publish(EventTexts::CallStatus(record.Status, name, FieldText(record.Partner)));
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
  TDataModule1* const db = manager_->services_.Database;
  if (db && db->AddCall(call)) manager_->Publish(EventTexts::CallStored(call.username));
}

void TClientObject::ProcessSendFile(const TSendFileRequest& record) {
  if (!RequireLogin(CMD_SENDFILE)) return;
  asio::error_code ec;
  const asio::ip::address peer = asio::ip::make_address(peer_, ec);
  const TSessionServices& services = manager_->services_;
  TFileTransfer::THooks hooks;
  // The result goes to the session the agent has in this registry when the file is done, if it has
  // one then.
  hooks.SendResult = [link = manager_->Link()](const std::string& user, const TSendFileResult& result) {
    link->With([&](TClientManager& registry) {
      if (TClientPtr s = registry.FindClientByName(user)) s->SendFileResult(result);
    });
  };
  hooks.RecordCall = [db = services.Database](const QString& user, const QString& callId, const QString& path) {
    return db && db->AddCallFromRecordFile(user, callId, path);
  };
  hooks.CallStored = [hub = manager_->hub_](const QString& user) {
    if (hub) hub->SendEvent(EventTexts::CallStored(user));
  };
  TFileTransferSettings settings;
  if (services.Config) settings = TFileTransferSettings::FromConfig(*services.Config, services.Filing);
  TFileTransfer::Begin(
      socket_.get_executor(), UserName(), peer, record, [this](const TSendFileAnswer& a) { SendFileAnswer(a); },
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
  const TServerSettingsPtr settings = manager_->Settings();
  r.Compress = settings && settings->Compress ? 1 : 0;
  r.Mp3Bit = settings ? settings->Mp3Bit : 0;
  r.SampleRate = settings ? settings->SampleRate : 0;
  SendList.PushData(MakeMessage(CMD_CONFIG, r));
}

void TClientObject::SendFileResult(const TSendFileResult& result) {
  Log({"Notify Client Resend file:", FieldText(result.FileName)}, LOG_INFO);
  SendList.PushData(MakeMessage(CMD_FILERESULT, result));
}
