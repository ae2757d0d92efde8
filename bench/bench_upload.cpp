// Recording uploads on loopback.
//   bench_upload single [MB] [rounds]  one upload through TFileTransfer against a plain receiver that
//                                      writes 64 KiB blocks to a file and then computes their MD5
//   bench_upload many [count] [KB]     uploads started at once; all results, peak resident memory
// Filing is timed up to the moved file; the call-table hook does nothing (no database involved).
#include "../tests/common/TestIsolation.h"
#include "uConfig.h"
#include "uFileTransfer.h"
#include "uTcpServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {
constexpr std::size_t kBlock = 64 * 1024;

// Returns the number after the given prefix in /proc/self/status, or -1 if no line starts with it;
// for "VmRSS:   10240 kB", std::stol skips the blanks and stops at " kB", giving 10240.
long StatusKiB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

void ResetPeak() {
  // Resets the peak that VmHWM reports to the current resident size, so the peak read after the
  // uploads belongs to them alone.
  std::ofstream("/proc/self/clear_refs") << "5";
}

QByteArray Payload(std::size_t size) {
  QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
  // A fixed seed gives the same bytes, and so the same MD5, on every run; each byte is the top
  // eight bits of the step.
  uint32_t x = 12345;
  for (qsizetype i = 0; i < b.size(); ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<char>(x >> 24);
  }
  return b;
}

std::string Md5(const QByteArray& b) {
  return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toStdString();
}

TSendFileRequest Request(const std::string& name, std::size_t size, const std::string& md5, int id) {
  TSendFileRequest r = ZeroRecord<TSendFileRequest>();
  SetFieldBytes(r.CallId, "bench-" + std::to_string(id));
  SetFieldBytes(r.Md5, md5);
  SetFieldBytes(r.FileName, name);
  // The size is declared up front as a 32-bit field.
  r.FileSize = static_cast<uint32_t>(size);
  return r;
}

void SendAll(int port, const QByteArray& data) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  // Sends in 64 KiB slices with a shorter last one: 200 MB is 3200 full writes. The connection
  // closes when the socket goes out of scope at return.
  for (qsizetype at = 0; at < data.size(); at += kBlock)
    asio::write(s, asio::buffer(data.constData() + at, std::min<qsizetype>(kBlock, data.size() - at)));
}

struct TResults {
  std::mutex lock;
  std::condition_variable cv;
  int ones = 0, zeros = 0;
  // Any value other than 1 counts as a failure; notify_all wakes a waiter checking the total.
  void Add(int v) {
    std::lock_guard<std::mutex> g(lock);
    (v == 1 ? ones : zeros)++;
    cv.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock<std::mutex> g(lock);
    // Blocks until n results in all have come, whether they succeeded or failed.
    cv.wait(g, [&] { return ones + zeros >= n; });
  }
};

TFileTransfer::THooks Hooks(TResults& results) {
  TFileTransfer::THooks h;
  // Captures the results by reference, so they must outlive every result the transfer can send.
  h.SendResult = [&results](const std::string&, const TSendFileResult& r) { results.Add(r.Value); };
  // Reports the call as recorded without touching any database, so filing ends once the file is
  // moved.
  h.RecordCall = [](const QString&, const QString&, const QString&) { return true; };
  h.CallStored = [](const QString&) {};
  return h;
}

// Seconds for one upload through TFileTransfer, from connect to the result.
double OneTransfer(asio::io_context& io, const QByteArray& data, const std::string& md5, int id) {
  TResults results;
  auto t = TFileTransfer::Create(io.get_executor(), "bench", asio::ip::make_address("127.0.0.1"),
                                 Request("big.mp3", data.size(), md5, id), Hooks(results));
  t->Start();
  // The clock starts after Start, so setting up the listener is not timed.
  const auto start = Clock::now();
  SendAll(t->ListenPort(), data);
  results.WaitFor(1);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (results.ones != 1) std::printf("  transfer %d: result 0!\n", id);
  return s;
}

// The plain receiver: 64 KiB blocks to a file, then the file's MD5.
double OnePlain(const QByteArray& data, const std::string& md5, const QString& path) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, which is read back for the sender.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const int port = acceptor.local_endpoint().port();
  std::string digest;
  std::thread receiver([&] {
    asio::ip::tcp::socket s = acceptor.accept();
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    std::vector<char> buf(kBlock);
    std::size_t got = 0;
    // Stops once the declared size has arrived, or on an error such as the sender closing early.
    while (got < static_cast<std::size_t>(data.size())) {
      asio::error_code ec;
      const std::size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) break;
      f.write(buf.data(), static_cast<qint64>(n));
      got += n;
    }
    f.close();
    // The digest is computed by rereading the written file, so the timing includes a full read
    // back.
    f.open(QIODevice::ReadOnly);
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(&f);
    digest = h.result().toHex().toStdString();
  });
  const auto start = Clock::now();
  SendAll(port, data);
  // Joining first means the time covers receiving, writing and hashing.
  receiver.join();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (digest != md5) std::printf("  plain receiver: digest differs!\n");
  QFile::remove(path);
  return s;
}

int Single(TIoPool& pool, const QString& root, std::size_t mb, int rounds) {
  const QByteArray data = Payload(mb * 1024 * 1024);
  const std::string md5 = Md5(data);
  std::vector<double> ours, plain;
  for (int r = 0; r < rounds; ++r) {
    // Alternate, so drift on a shared machine hits both alike.
    plain.push_back(OnePlain(data, md5, root + "/plain.bin"));
    ours.push_back(OneTransfer(pool.Context(), data, md5, r));
    // Empties what the round filed, so each round starts from the same directory state.
    QDir(root + "/rec/bench").removeRecursively();
  }
  std::sort(ours.begin(), ours.end());
  std::sort(plain.begin(), plain.end());
  const double mbs = static_cast<double>(mb);
  // The median is the middle of the sorted times: with 3 rounds that is index 1.
  const double o = ours[ours.size() / 2], p = plain[plain.size() / 2];
  std::printf("single %zu MB, %d rounds (median)\n", mb, rounds);
  std::printf("  plain receiver + MD5 after: %.3f s  %.0f MB/s\n", p, mbs / p);
  std::printf("  TFileTransfer:              %.3f s  %.0f MB/s\n", o, mbs / o);
  // Plain time over our time: a value above 1 means TFileTransfer finished faster.
  std::printf("  ratio (TFileTransfer throughput / plain): %.2f\n", p / o);
  return 0;
}

int Many(TIoPool& pool, int count, std::size_t kb) {
  const QByteArray data = Payload(kb * 1024);  // one buffer shared by every client
  const std::string md5 = Md5(data);
  TResults results;
  std::vector<int> ports;
  // The peak is reset before the transfers are made, so the listeners' memory counts too.
  ResetPeak();
  const long before = StatusKiB("VmRSS:");
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Every transfer is started before any client connects, so all listeners are open together.
    auto t =
        TFileTransfer::Create(pool.Context().get_executor(), "bench", asio::ip::make_address("127.0.0.1"),
                              Request("many.mp3", data.size(), md5, i), Hooks(results));
    t->Start();
    ports.push_back(t->ListenPort());
  }
  // Every client connects first and then all send at once, so every upload is open together.
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  for (int port : ports) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    sockets.push_back(std::move(s));
  }
  for (auto& s : sockets)
    asio::async_write(*s, asio::buffer(data.constData(), data.size()), [](auto, auto) {});
  // Returns once every async write has finished; the results are then awaited separately.
  io.run();
  results.WaitFor(count);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Sockets close only after timing, so closing is not measured.
  sockets.clear();
  std::printf("many: %d uploads of %zu KB at once: %d results 1, %d results 0, %.2f s\n", count, kb,
              results.ones, results.zeros, secs);
  std::printf("  resident before %ld KiB, peak %ld KiB (process, clients included)\n", before,
              StatusKiB("VmHWM:"));
  // Exits with 1 if even one upload reported anything but 1.
  return results.ones == count ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  TTestIsolation isolation;  // never the user's documents, database or lock
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "single";
  QTemporaryDir dir;
  const QString root = dir.path();
  QDir().mkpath(root + "/docs");
  QDir().mkpath(root + "/rec");
  TConfig config(root + "/Server_config.ini", root + "/docs");
  config.SetRecordPath(root + "/rec");
  config.SetCreateDir(true);
  // The global points at this local config for the run and is cleared before it goes out of scope.
  Config = &config;
  TIoPool pool(2);
  int rc = 0;
  if (mode == "single")
    rc = Single(pool, root, argc > 2 ? std::stoul(argv[2]) : 200, argc > 3 ? std::stoi(argv[3]) : 3);
  else if (mode == "many")
    rc = Many(pool, argc > 2 ? std::stoi(argv[2]) : 500, argc > 3 ? std::stoul(argv[3]) : 1024);
  else
    std::fprintf(stderr, "usage: bench_upload single [MB] [rounds] | many [count] [KB]\n"), rc = 2;
  // The pool stops before the config and temporary directory go away, so no transfer runs against
  // them.
  pool.Stop();
  Config = nullptr;
  return rc;
}
