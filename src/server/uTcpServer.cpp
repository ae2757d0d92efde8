/*
 * Runs asio work on a shared context served by several threads, plus one single-threaded context
 * per connection slot, and accepts agent TCP connections on top of it. TTcpServer opens one
 * acceptor per binding on a strand of the shared context. Each accepted socket lands on a
 * connection context chosen by the ConnectionContext callback and is handed to OnConnect. Bindings
 * are set before Activate. Deactivate closes the acceptors on the same strand, and the pool's Stop
 * ends every thread afterwards.
 */
#include "uTcpServer.h"

#include "uLog.h"

#include <future>

TIoPool* IoPool = nullptr;

namespace {
constexpr std::chrono::milliseconds AcceptRetryDelay(100);
}

TIoPool::TIoPool(unsigned threads) : FWork(asio::make_work_guard(FIo)) {
  // Zero means one per core, but at least 2. Example: 8 cores give 8 threads on FIo plus 8
  // connection contexts with one thread each, 16 in all.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < threads; ++i) {
    FConnections.push_back(std::make_unique<asio::io_context>(1));
    // The work guards keep run() from returning while a context has nothing queued yet.
    FConnectionWork.push_back(asio::make_work_guard(*FConnections.back()));
  }
  for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { Run(FIo); });
  for (auto& c : FConnections) FThreads.emplace_back([this, io = c.get()] { Run(*io); });
}

void TIoPool::Run(asio::io_context& io) {
  // run() is re-entered after a handler throws; the loop ends only when run() returns normally,
  // after Stop.
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      // A handler that throws must not take the pool down with it.
      Log({"ONExecuteException:", e.what()}, LOG_ERROR);
    }
  }
}

TIoPool::~TIoPool() {
  Stop();
}

asio::io_context& TIoPool::ConnectionContext() {
  // FNext is atomic, so concurrent callers still rotate. Example: with 4 contexts, successive
  // calls return 0, 1, 2, 3, 0.
  return *FConnections[FNext++ % FConnections.size()];
}

void TIoPool::Stop() {
  // call_once lets the destructor call Stop again after an explicit Stop without joining the
  // threads twice.
  std::call_once(FStopped, [this] {
    FWork.reset();
    for (auto& w : FConnectionWork) w.reset();
    FIo.stop();
    for (auto& c : FConnections) c->stop();
    for (auto& t : FThreads)
      if (t.joinable()) t.join();
  });
}

struct TTcpServer::TListener {
  explicit TListener(asio::strand<asio::io_context::executor_type> ex) : Acceptor(ex) {}
  asio::ip::tcp::acceptor Acceptor;
};

TTcpServer::TTcpServer(asio::io_context& io) : FIo(io), FStrand(asio::make_strand(io)) {}

TTcpServer::~TTcpServer() {
  Deactivate();
}

void TTcpServer::ClearBindings() {
  std::lock_guard<std::mutex> g(FLock);
  FBindings.clear();
}

void TTcpServer::AddBinding(const std::string& ip, int port) {
  std::lock_guard<std::mutex> g(FLock);
  FBindings.push_back({ip, port});
}

std::vector<TTcpServer::TBinding> TTcpServer::Bindings() const {
  std::lock_guard<std::mutex> g(FLock);
  return FBindings;
}

bool TTcpServer::Active() const {
  std::lock_guard<std::mutex> g(FLock);
  return FActive;
}

bool TTcpServer::Activate(std::string* error) {
  std::lock_guard<std::mutex> g(FLock);
  if (FActive) return true;
  std::vector<TBinding> wanted = FBindings;
  // A copy is used, so the wildcard fallback added here is never stored into FBindings.
  if (wanted.empty()) wanted.push_back({std::string(), DefaultPort});

  std::vector<std::shared_ptr<TListener>> opened;
  for (TBinding& b : wanted) {
    asio::error_code ec;
    asio::ip::address addr =
        b.IP.empty() ? asio::ip::address(asio::ip::address_v4::any()) : asio::ip::make_address(b.IP, ec);
    // The acceptor runs on FStrand, so its completions are serialised with Deactivate's close.
    auto listener = std::make_shared<TListener>(FStrand);
    // A port the INI cannot mean (70000, -5) would wrap to another port: refuse it instead.
    if (!ec && (b.Port < 0 || b.Port > 65535)) ec = asio::error::invalid_argument;
    asio::ip::tcp::endpoint ep(addr, static_cast<unsigned short>(b.Port));
    if (!ec) listener->Acceptor.open(ep.protocol(), ec);
    if (!ec) listener->Acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener->Acceptor.bind(ep, ec);
    if (!ec) listener->Acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      const std::string what =
          (b.IP.empty() ? std::string("0.0.0.0") : b.IP) + ":" + std::to_string(b.Port) + ": " + ec.message();
      Log({"ListenException:", what}, LOG_ERROR);
      if (error) *error = what;
      // Every acceptor opened so far is closed, so a failed activation leaves nothing listening.
      for (auto& l : opened) l->Acceptor.close(ec);
      return false;
    }
    // Records the port actually bound. Example: port 0 becomes whatever port the system assigned.
    b.Port = listener->Acceptor.local_endpoint(ec).port();
    opened.push_back(listener);
  }
  if (!FBindings.empty()) FBindings = wanted;
  FListeners = opened;
  FActive = true;
  // async_accept only queues work, so starting the accept chains while FLock is held does not run
  // a handler inline.
  for (auto& l : FListeners) Accept(l);
  return true;
}

void TTcpServer::Accept(const std::shared_ptr<TListener>& listener) {
  auto accepted = [this, listener](asio::error_code ec, asio::ip::tcp::socket socket) {
    // An aborted accept or a closed acceptor ends this listener's chain; nothing re-arms it.
    if (ec == asio::error::operation_aborted || !listener->Acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: report and accept again a little later. At once would
      // fail at once again, spinning a core and flooding the log while the condition lasts.
      if (OnListenException) OnListenException(ec.message());
      Log({"ListenException:", ec.message()}, LOG_ERROR);
      // The timer captures its own shared_ptr, which keeps it alive until the wait completes.
      auto timer = std::make_shared<asio::steady_timer>(FStrand, AcceptRetryDelay);
      timer->async_wait([this, listener, timer](asio::error_code) {
        if (listener->Acceptor.is_open()) Accept(listener);
      });
      return;
    } else if (OnConnect) {
      try {
        OnConnect(std::move(socket));
      } catch (const std::exception& e) {
        Log({"ONException:", e.what()}, LOG_ERROR);
      }
    } else {
      std::lock_guard<std::mutex> g(FLock);
      // Without OnConnect the socket is kept open in FHeld until Deactivate closes it.
      FHeld.push_back(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
    }
    Accept(listener);
  };
  if (ConnectionContext)
    listener->Acceptor.async_accept(ConnectionContext(), std::move(accepted));
  else
    listener->Acceptor.async_accept(std::move(accepted));
}

void TTcpServer::Deactivate() {
  std::vector<std::shared_ptr<TListener>> listeners;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The state is taken out under the lock and closed outside it, so a second call finds FActive
    // false and returns.
    if (!FActive) return;
    FActive = false;
    listeners.swap(FListeners);
    held.swap(FHeld);
  }
  // Close on the accept strand and wait for it, unless the pool is gone already.
  auto close_all = [listeners, held] {
    asio::error_code ec;
    for (auto& l : listeners) l->Acceptor.close(ec);
    for (auto& s : held) s->close(ec);
  };
  // Work posted to a stopped context never runs, so the close happens right here instead.
  if (FIo.stopped()) {
    close_all();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  asio::post(FStrand, [close_all, done] {
    close_all();
    done->set_value();
  });
  // If the strand does not run the close within 5 seconds, this thread closes the acceptors and
  // sockets itself.
  if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) close_all();
}
