// Accepted connections go to the connection contexts in turn, each run by a thread of its own.
#include <gtest/gtest.h>

#include "uTcpServer.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

TEST(IoPool, ConnectionsTakeTheConnectionContextsInTurn) {
  TIoPool io(2);
  TTcpServer server(io.Context());
  server.AddBinding("127.0.0.1", 0);
  server.ConnectionContext = [&]() -> asio::io_context& { return io.ConnectionContext(); };
  std::mutex lock;
  std::vector<asio::execution_context*> contexts;
  std::set<std::thread::id> threads;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> kept;
  server.OnConnect = [&](asio::ip::tcp::socket s) {
    auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(s));
    std::lock_guard<std::mutex> g(lock);
    contexts.push_back(&asio::query(socket->get_executor(), asio::execution::context));
    kept.push_back(socket);
    // Work for the socket runs on the thread that owns its context.
    asio::post(socket->get_executor(), [&] {
      std::lock_guard<std::mutex> g2(lock);
      threads.insert(std::this_thread::get_id());
    });
  };
  ASSERT_TRUE(server.Activate());
  const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                                   static_cast<unsigned short>(server.Bindings().at(0).Port));
  asio::io_context client;
  std::vector<asio::ip::tcp::socket> sockets;
  for (int i = 0; i < 4; ++i) sockets.emplace_back(client).connect(ep);

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto done = [&] {
    std::lock_guard<std::mutex> g(lock);
    return threads.size() >= 2 && contexts.size() == 4;
  };
  while (!done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.Deactivate();
  io.Stop();

  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(contexts.size(), 4u);
  EXPECT_EQ(threads.size(), 2u);
  for (auto* c : contexts) EXPECT_NE(c, &io.Context());
  EXPECT_NE(contexts[0], contexts[1]);
  EXPECT_EQ(contexts[0], contexts[2]);
  EXPECT_EQ(contexts[1], contexts[3]);
}

// The orderly end as the program does it: the pool stops while the listener still has an accept
// queued, whose socket belongs to a connection context. Destroying the pool must free that accept
// before the connection contexts (the sanitizer build reports the use after free otherwise).
TEST(IoPool, EndsWithAnAcceptStillQueued) {
  for (int round = 0; round < 3; ++round) {
    auto io = std::make_unique<TIoPool>(2);
    {
      TTcpServer server(io->Context());
      server.AddBinding("127.0.0.1", 0);
      server.ConnectionContext = [&]() -> asio::io_context& { return io->ConnectionContext(); };
      ASSERT_TRUE(server.Activate());
      io->Stop();
    }  // closing the listener queues the aborted accept on a context that no longer runs
    io.reset();
  }
}
