// The real program under hostile clients: garbage, torn and slow streams, absurd lengths, storms of
// connections. Meanwhile one agent keeps working, and afterwards the server answers a fresh login.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "ServerProcess.h"
#include "uDataModule.h"

#include <QDir>
#include <QFile>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {
using tcp = asio::ip::tcp;

class HostileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    AddAccounts(server, {"alice", "bob", "carol"});
    server.WriteIni();
    ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
    endpoint = tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port()));
  }

  std::unique_ptr<TAgentClient> Connect() {
    auto c = std::make_unique<TAgentClient>();
    EXPECT_TRUE(c->Connect("127.0.0.1", server.Port())) << c->Error();
    return c;
  }

  // A login answered with result 0 on this connection, and the answer's sequence number.
  static int LoginSequence(TAgentClient& c, const std::string& user) {
    if (!c.SendLogin(user, "pw")) return -1;
    auto msg = c.ReceiveCommand(CMD_LOGINANSWER);
    if (!msg || msg->As<TLoginAnswer>().Result != 0) return -1;
    return msg->Block.Sequence;
  }

  bool CallStored(const QString& id) {
    TDataModule1 db;
    return db.ConnectDatabase(server.DatabasePath()) && db.CallExists(id);
  }

  QString LogText() {
    QFile f(QDir(server.DocumentsPath()).filePath("ZelkServer.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  long ResidentKb() {
    QFile f(QString("/proc/%1/status").arg(server.Process().processId()));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
  }

  int OpenFiles() {
    return static_cast<int>(QDir(QString("/proc/%1/fd").arg(server.Process().processId()))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                                .size());
  }

  static TCommblock Block(uint8_t command, int32_t length) {
    TCommblock b;
    b.Command = command;
    b.Sequence = 1;
    b.Length = length;
    return b;
  }

  // Ends a connection with a reset instead of an orderly close.
  static void Reset(tcp::socket& s) {
    asio::error_code ec;
    s.set_option(asio::socket_base::linger(true, 0), ec);
    s.close(ec);
  }

  TServerProcess server;
  tcp::endpoint endpoint;
  asio::io_context io;
};

// Alice's ordinary work on her own connection, in a loop, until stopped: status, a call record, and
// a repeated login whose answer must come back in time.
class TSteadyAgent {
 public:
  explicit TSteadyAgent(int port) {
    ok_ = client_.Connect("127.0.0.1", port) && client_.Login("alice", "pw").has_value();
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~TSteadyAgent() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return ok_; }
  int Rounds() const { return rounds_; }
  const std::string& Failure() const { return failure_; }

 private:
  void Run() {
    // Bounded: a round takes milliseconds, the test seconds.
    for (int n = 0; !stop_ && n < 100000; ++n) {
      const std::string id = "steady-" + std::to_string(n);
      bool sent = client_.SendStatus("alice", "echo" + std::to_string(n), 2) &&
                  client_.SendCallRecord(MakeCallRecord(id, "alice", "p", 45000, 45000.1, 3, false)) &&
                  client_.SendLogin("alice", "pw");
      auto answer = sent ? client_.ReceiveCommand(CMD_LOGINANSWER, 5000ms) : std::nullopt;
      if (!answer || answer->As<TLoginAnswer>().Result != 0) {
        failure_ = "round " + std::to_string(n) + ": " + client_.Error();
        ok_ = false;
        return;
      }
      rounds_ = n + 1;
    }
  }

  TAgentClient client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ok_{false};
  std::atomic<int> rounds_{0};
  std::string failure_;
};
}  // namespace

TEST_F(HostileE2E, LengthsAtAndPastTheLimit) {
  // 0xFFFFFFFF reads as -1: logged, no payload read, the next block is a login that is answered.
  auto c = Connect();
  const TCommblock minus = Block(CMD_HEARTBEAT, -1);
  ASSERT_TRUE(c->SendBytes(&minus, sizeof minus));
  EXPECT_EQ(LoginSequence(*c, "bob"), 1);

  // Exactly 64 KiB is a message: a login with the extra bytes ignored, and the stream stays in step.
  TLoginRequest login = ZeroRecord<TLoginRequest>();
  SetFieldBytes(login.UserName, "carol");
  SetFieldBytes(login.Password, "pw");
  std::vector<char> big(65536, 'x');
  std::memcpy(big.data(), &login, sizeof login);
  auto c2 = Connect();
  ASSERT_TRUE(c2->SendRaw(CMD_LOGIN, big.data(), big.size()));
  auto answer = c2->ReceiveCommand(CMD_LOGINANSWER);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Block.Sequence, 1);
  EXPECT_EQ(answer->As<TLoginAnswer>().Result, 0);
  EXPECT_EQ(FieldBytes(answer->As<TLoginAnswer>().UserName), "carol");
  EXPECT_EQ(LoginSequence(*c2, "carol"), 2);

  // One byte more closes the connection, before any payload arrives.
  for (int32_t length : {65537, 0x7FFFFFFF}) {
    auto c3 = Connect();
    ASSERT_TRUE(c3->SendRaw(CMD_LOGIN, nullptr, 0, length));
    EXPECT_TRUE(c3->WaitClosed()) << length;
  }
  EXPECT_TRUE(TServerProcess::WaitFor(
      [&] {
        const QString log = LogText();
        return log.contains("CheckData Err Size: -1") && log.contains("CheckData Err Size: 65537") &&
               log.contains("CheckData Err Size: 2147483647");
      },
      5000));
  // The first connection never noticed.
  EXPECT_EQ(LoginSequence(*c, "bob"), 2);
}

TEST_F(HostileE2E, HostileStreamsLeaveTheServerAndOtherAgentsWorking) {
  auto silent = Connect();  // connects and sends nothing, all along
  TSteadyAgent steady(server.Port());
  ASSERT_TRUE(steady.Ok()) << steady.Failure();
  ASSERT_TRUE(TServerProcess::WaitFor([&] { return steady.Rounds() > 0; }, 5000));
  const int baseFiles = OpenFiles();

  // Random garbage on a few connections, in chunks of random size.
  std::mt19937 rng(20240611);
  for (int conn = 0; conn < 8; ++conn) {
    tcp::socket s(io);
    s.connect(endpoint);
    std::vector<uint8_t> bytes(32 * 1024);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 4096, bytes.size() - at);
      asio::error_code ec;
      asio::write(s, asio::buffer(bytes.data() + at, n), ec);
      if (ec) break;  // the server may hang up on a length past the limit
      at += n;
    }
    if (conn % 2) Reset(s);
  }

  // Blocks that lie: unknown codes (15 and the server's own), torn payloads, a block cut short.
  for (uint8_t code : {0, 15, 33, 34, 255}) {
    auto c = Connect();
    char payload[40] = {};
    ASSERT_TRUE(c->SendRaw(code, payload, sizeof payload));
    EXPECT_EQ(LoginSequence(*c, "bob"), 1) << int(code);  // dropped, the stream stays in step
  }
  {
    tcp::socket s(io);
    s.connect(endpoint);
    const TCommblock torn = Block(CMD_LOGIN, 64);
    asio::write(s, asio::buffer(&torn, sizeof torn));
    asio::write(s, asio::buffer("alice\0\0\0\0\0", 10));
    s.close();  // the rest of the payload never comes
    tcp::socket s2(io);
    s2.connect(endpoint);
    const TCommblock huge = Block(CMD_CALLRECORD, 65536);
    std::vector<char> part(1000, 'y');
    asio::write(s2, asio::buffer(&huge, sizeof huge));
    asio::write(s2, asio::buffer(part));
    Reset(s2);
    tcp::socket s3(io);
    s3.connect(endpoint);
    asio::write(s3, asio::buffer(&huge, 7));  // half a block
    s3.close();
  }

  // A slow client: one byte at a time, each followed by another client's full round trip, which
  // must not wait for the slow one.
  {
    auto slow = Connect();
    auto other = Connect();
    TLoginRequest r = ZeroRecord<TLoginRequest>();
    SetFieldBytes(r.UserName, "carol");
    SetFieldBytes(r.Password, "pw");
    std::vector<char> bytes(sizeof(TCommblock) + sizeof r);
    const TCommblock b = Block(CMD_LOGIN, sizeof r);
    std::memcpy(bytes.data(), &b, sizeof b);
    std::memcpy(bytes.data() + sizeof b, &r, sizeof r);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_TRUE(slow->SendBytes(&bytes[i], 1));
      if (i % 8 == 0) {
        auto pong = other->Login("nobody", "x", 3000ms);
        ASSERT_TRUE(pong) << "round trip " << i << " blocked by the slow client";
        EXPECT_EQ(pong->Result, 2);
      }
    }
    auto answer = slow->ReceiveCommand(CMD_LOGINANSWER);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Block.Sequence, 1);
    EXPECT_EQ(answer->As<TLoginAnswer>().Result, 0);
  }

  // Many connections opened together and dropped, then a storm of connect-and-reset.
  {
    std::vector<std::unique_ptr<tcp::socket>> many;
    for (int i = 0; i < 300; ++i) {
      many.push_back(std::make_unique<tcp::socket>(io));
      many.back()->connect(endpoint);
    }
    for (std::size_t i = 0; i < many.size(); ++i) {
      if (i % 2)
        Reset(*many[i]);
      else
        many[i]->close();
    }
    for (int i = 0; i < 300; ++i) {
      tcp::socket s(io);
      asio::error_code ec;
      s.connect(endpoint, ec);
      if (i % 3 == 0) asio::write(s, asio::buffer("\x0b\0\0\0", 4), ec);
      Reset(s);
    }
  }

  // Every dead connection is let go: the server's open files come back down.
  EXPECT_TRUE(TServerProcess::WaitFor([&] { return OpenFiles() <= baseFiles + 8; }, 10000))
      << OpenFiles() << " open files, " << baseFiles << " before";

  steady.Stop();
  EXPECT_TRUE(steady.Ok()) << steady.Failure();
  const int rounds = steady.Rounds();
  EXPECT_GT(rounds, 0);
  EXPECT_TRUE(
      TServerProcess::WaitFor([&] { return CallStored(QString("steady-%1").arg(rounds - 1)); }, 5000));
  for (int n = 0; n < rounds; n += std::max(1, rounds / 20))
    EXPECT_TRUE(CallStored(QString("steady-%1").arg(n))) << n;

  // Still up: a fresh connection logs in and its answer is its first message; so does the silent one.
  EXPECT_EQ(server.Process().state(), QProcess::Running);
  auto fresh = Connect();
  EXPECT_EQ(LoginSequence(*fresh, "bob"), 1);
  EXPECT_EQ(LoginSequence(*silent, "carol"), 1);
  const QString log = LogText();
  EXPECT_TRUE(log.contains("Bad Command: 15"));
  EXPECT_TRUE(log.contains("Bad Command: 34"));
}

// Poll for readiness of a non-blocking socket; false on time-out.
static bool WaitReady(tcp::socket& s, short events, int ms) {
  pollfd p{s.native_handle(), events, 0};
  return ::poll(&p, 1, ms) > 0;
}

TEST_F(HostileE2E, AClientThatFloodsAndNeverReadsIsHeldBackNotBuffered) {
  // Login requests as fast as the server takes them, no answer read: once its queues are full the
  // server stops reading, so the sender stalls instead of the server's memory growing.
  const long before = ResidentKb();
  tcp::socket flood(io);
  flood.connect(endpoint);
  flood.non_blocking(true);
  TLoginRequest r = ZeroRecord<TLoginRequest>();
  SetFieldBytes(r.UserName, "nobody");
  const TCommblock b = Block(CMD_LOGIN, sizeof r);
  constexpr std::size_t Each = sizeof b + sizeof r;
  std::vector<char> chunk(Each * 1024);
  for (std::size_t at = 0; at < chunk.size(); at += Each) {
    std::memcpy(chunk.data() + at, &b, sizeof b);
    std::memcpy(chunk.data() + at + sizeof b, &r, sizeof r);
  }
  constexpr std::size_t Cap = 64u << 20;  // far more than the server may hold for one client
  std::size_t written = 0;
  bool stalled = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (written < Cap && std::chrono::steady_clock::now() < deadline) {
    if (!WaitReady(flood, POLLOUT, 500)) {
      stalled = true;
      break;
    }
    asio::error_code ec;
    written += flood.write_some(
        asio::buffer(chunk.data() + written % chunk.size(), chunk.size() - written % chunk.size()), ec);
    ASSERT_TRUE(!ec || ec == asio::error::would_block) << ec.message();
  }
  EXPECT_TRUE(stalled) << written << " bytes taken";
#if !defined(__SANITIZE_ADDRESS__)
  // (Under AddressSanitizer freed memory sits in its quarantine, so the resident size says nothing.)
  EXPECT_LT(ResidentKb() - before, 40 * 1024) << "kB grown";
#endif

  // Meanwhile everyone else is served.
  auto other = Connect();
  EXPECT_EQ(LoginSequence(*other, "bob"), 1);

  // Reading resumes both ways: every whole request is answered, numbered 1, 2, ... in order.
  const std::size_t expected = written / Each;
  std::vector<char> in;
  std::size_t answers = 0, at = 0;
  int32_t badSequence = 0;
  std::vector<char> buf(1 << 16);
  const auto readDeadline = std::chrono::steady_clock::now() + 20s;
  while (answers < expected && std::chrono::steady_clock::now() < readDeadline) {
    if (!WaitReady(flood, POLLIN, 2000)) break;
    asio::error_code ec;
    const std::size_t n = flood.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) continue;
    ASSERT_FALSE(ec) << ec.message() << " after " << answers << " answers";
    in.insert(in.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    while (in.size() - at >= sizeof(TCommblock) + sizeof(TLoginAnswer)) {
      TCommblock got;
      std::memcpy(&got, in.data() + at, sizeof got);
      ++answers;
      if (got.Command != CMD_LOGINANSWER || got.Sequence != static_cast<int32_t>(answers)) {
        if (!badSequence) badSequence = got.Sequence ? got.Sequence : -1;
      }
      at += sizeof(TCommblock) + sizeof(TLoginAnswer);
    }
    if (at > (1u << 20)) {
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
      at = 0;
    }
  }
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(badSequence, 0);
}
