// The agent listener when the process runs out of descriptors.
#include <gtest/gtest.h>

#include "uTcpServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

TEST(TcpServer, AcceptFailuresBackOffAndAcceptingResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime needs descriptors of its own to check a virtual call; with none left it
  // reports the error category's message() as a bad call. Descriptor exhaustion is tested unsanitized.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  TIoPool io(2);
  TTcpServer server(io.Context());
  server.AddBinding("127.0.0.1", 0);
  std::atomic<int> failures{0}, accepted{0};
  server.OnListenException = [&](const std::string&) { ++failures; };
  server.OnConnect = [&](asio::ip::tcp::socket s) {
    ++accepted;
    asio::error_code ec;
    s.close(ec);
  };
  ASSERT_TRUE(server.Activate());
  const asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                                   static_cast<unsigned short>(server.Bindings().at(0).Port));

  // The client sockets exist before the limit drops, so only the server's accepts run short.
  asio::io_context client;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(std::make_unique<asio::ip::tcp::socket>(client));
    sockets.back()->open(asio::ip::tcp::v4());
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor becomes the limit: the next one the server needs is refused.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (auto& s : sockets) s->connect(ep);  // the kernel completes them; accept cannot take them
  auto waitFor = [](auto cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  };
  const bool failedOnce = waitFor([&] { return failures > 0; }, 2000ms);
  // An accept retried at once would fail thousands of times in this window.
  const bool spun = waitFor([&] { return failures > 20; }, 500ms);
  const int failed = failures;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(failedOnce);
  EXPECT_FALSE(spun) << failed << " failed accepts";
  EXPECT_TRUE(waitFor([&] { return accepted == 4; }, 5000ms)) << accepted << " accepted";
  server.Deactivate();
}
