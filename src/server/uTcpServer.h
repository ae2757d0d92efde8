#pragma once
// The agent TCP server component: a default port, a list of bindings, activation that either
// listens on every binding or fails as a whole, and a connect callback per accepted socket.
// Everything runs on the network pool (TIoPool); nothing here touches the window thread.
#include <asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One io_context carried by a small pool of threads (one per core). It carries the agent
// listeners, every agent connection and the upload sockets.
//
// Connections may instead live on the connection contexts, one per core with one thread each:
// threads sharing a context hand its event loop to each other on every event, which doubles the
// wake-ups per message, the main cost of thousands of agents that only send heartbeats.
class TIoPool {
 public:
  explicit TIoPool(unsigned threads = 0);
  ~TIoPool();
  TIoPool(const TIoPool&) = delete;
  TIoPool& operator=(const TIoPool&) = delete;

  asio::io_context& Context() { return FIo; }
  // The connection contexts in turn.
  asio::io_context& ConnectionContext();
  unsigned ThreadCount() const { return static_cast<unsigned>(FThreads.size()); }
  // Stops the contexts and joins every thread. Idempotent; never called from a pool thread.
  void Stop();

 private:
  using TWork = asio::executor_work_guard<asio::io_context::executor_type>;
  void Run(asio::io_context& io);

  // Declared before the listener context, so destroyed after it: an accept still queued on the
  // listener context holds a socket that belongs to a connection context, and destroying that
  // socket needs its context alive.
  std::vector<std::unique_ptr<asio::io_context>> FConnections;
  std::vector<TWork> FConnectionWork;
  asio::io_context FIo;
  TWork FWork;
  std::atomic<unsigned> FNext{0};
  std::vector<std::thread> FThreads;
  std::once_flag FStopped;
};

// The process-wide network pool, created at start-up (after the event hub).
extern TIoPool* IoPool;

class TTcpServer {
 public:
  struct TBinding {
    std::string IP;  // dotted IPv4 text; empty means the wildcard address
    int Port = 0;    // after activation: the port really bound (for port 0)
  };
  using TConnectHandler = std::function<void(asio::ip::tcp::socket socket)>;
  using TErrorHandler = std::function<void(const std::string& what)>;

  explicit TTcpServer(asio::io_context& io);
  ~TTcpServer();

  int DefaultPort = 3390;
  // Called on a pool thread for every accepted connection. When unset, connections are held open
  // and read by nothing until Deactivate.
  TConnectHandler OnConnect;
  // The context an accepted connection goes to; the listener's own when unset.
  std::function<asio::io_context&()> ConnectionContext;
  TErrorHandler OnListenException;

  void ClearBindings();
  void AddBinding(const std::string& ip, int port);
  std::vector<TBinding> Bindings() const;

  // Listens on every binding (the wildcard address on DefaultPort when there is none). When one
  // binding fails nothing stays open and the reason is given in `error`.
  bool Activate(std::string* error = nullptr);
  // Stops listening and closes the connections it still holds. Safe from any non-pool thread.
  void Deactivate();
  bool Active() const;

 private:
  struct TListener;
  void Accept(const std::shared_ptr<TListener>& listener);

  asio::io_context& FIo;
  // Accept completions and closing run on one strand, so a close never races a completing accept.
  asio::strand<asio::io_context::executor_type> FStrand;
  mutable std::mutex FLock;
  std::vector<TBinding> FBindings;
  std::vector<std::shared_ptr<TListener>> FListeners;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> FHeld;
  bool FActive = false;
};
