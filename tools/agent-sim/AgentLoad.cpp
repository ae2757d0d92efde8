/*
 * Runs many simulated agents at once on one io_context served by a pool of threads. Each
 * TLoadAgent keeps its socket and timers on its own strand, so its handlers never run in parallel.
 * RunLoad starts the agents (optionally paced) and waits for their login answers. It then posts
 * SendCall to the agents in turn at the overall call rate, waits for outstanding uploads, stops
 * every agent and joins the threads. Agents report into one TShared: counters as atomics, the
 * TLoadResult and error list under its mutex.
 */
#include "AgentLoad.h"

#include "AgentUpload.h"
#include "uDataModule.h"
#include "uProtocol.h"
#include "uRecordManager.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {
using TClock = std::chrono::steady_clock;

// Lives on RunLoad's stack and is held by reference by every agent, so RunLoad must join the pool
// threads before it returns.
struct TShared {
  explicit TShared(const TLoadOptions& o) : Options(o) {}
  const TLoadOptions& Options;
  std::mutex Lock;
  TLoadResult Result;
  // Counts down once per agent, through LoginDone.
  std::atomic<int> Pending{0};  // agents still waiting for their login answer
  // Set only after the stop phase, so that errors from sockets torn down at the end are not
  // counted as disconnects.
  std::atomic<bool> Stopping{false};
  std::atomic<int64_t> Heartbeats{0}, Calls{0}, StatusReports{0};
  // Numbers calls across all agents, so that call ids of the form RunTag-n stay unique within a
  // run.
  std::atomic<int64_t> NextCall{0};
  std::atomic<int64_t> Uploads{0}, UploadsOk{0}, UploadsFailed{0};
  std::string UploadData, UploadMd5;  // one recording, sent by every upload
  std::atomic<int> StopsDone{0};
  std::string RunTag;
  void Error(const std::string& what) {
    std::lock_guard<std::mutex> g(Lock);
    ++Result.Errors;
    // Only the first five texts are kept; Errors keeps counting past them.
    if (Result.FirstErrors.size() < 5) Result.FirstErrors.push_back(what);
  }
};

const char* LoadPartner(int64_t n) {
  static const char* const partners[] = {"echo123",        "li.na.sh",     "wang.fang.bj", "zhang.wei.88",
                                         "+8613800138000", "chen.jing.gz", "liu.yang.cd",  "zhao.lei.wh",
                                         "+8602164718888", "huang.min.hz"};
  // Cycles through the ten partners by call number: call 13 gets the entry at index 3.
  return partners[static_cast<std::size_t>(n) % std::size(partners)];
}

// Owned through shared_ptr, and every handler captures self, so an agent lives as long as any of
// its operations is pending.
class TLoadAgent : public std::enable_shared_from_this<TLoadAgent> {
 public:
  TLoadAgent(asio::io_context& io, TShared& shared, std::string user)
      : shared_(shared),
        strand_(asio::make_strand(io)),
        socket_(strand_),
        timer_(strand_),
        statusTimer_(strand_),
        user_(std::move(user)) {}

  void Start(const asio::ip::tcp::endpoint& ep) {
    auto self = shared_from_this();
    // Dispatching onto the strand keeps started_ and the connect on the same strand as every later
    // handler.
    asio::dispatch(strand_, [self, ep] {
      self->started_ = TClock::now();
      self->socket_.async_connect(ep, [self](asio::error_code ec) { self->OnConnected(ec); });
    });
  }

  void SendCall() {
    auto self = shared_from_this();
    // Called from the driving thread; posting to the strand keeps agent state on it. Calls before
    // login or after a close are dropped without being counted.
    asio::post(strand_, [self] {
      if (!self->loggedIn_ || !self->socket_.is_open()) return;
      const int64_t n = ++self->shared_.NextCall;
      TCallRecord r = ZeroRecord<TCallRecord>();
      SetFieldBytes(r.CallId, self->shared_.RunTag + "-" + std::to_string(n));
      SetFieldBytes(r.UserName, self->user_);
      // A call that has just ended, its talk time matching its start and end, with one of a few
      // partners, so that lists and queries built from a load run look like a working day.
      const int32_t talk = static_cast<int32_t>(5 + n * 37 % 300);
      SetFieldBytes(r.Partner, LoadPartner(n));
      r.CallEnd = NowOleDate();
      // OLE dates count days, so seconds are divided by 86400.
      r.CallStart = r.CallEnd - talk / 86400.0;
      r.TalkTime = talk;
      self->Queue(CMD_CALLRECORD, &r, sizeof r);
      ++self->shared_.Calls;
      // With an upload configured, a send-file request follows each call record on the same queue.
      // It names the call id and carries the size and MD5 of the shared recording; the server's
      // file answer then triggers StartUploadData.
      if (!self->shared_.UploadData.empty()) {
        const std::string id = FieldBytes(r.CallId);
        const TSendFileRequest q =
            MakeSendFileRequest({self->user_, id, id + ".mp3", self->shared_.UploadMd5,
                                 static_cast<uint32_t>(self->shared_.UploadData.size())});
        self->Queue(CMD_SENDFILE, &q, sizeof q);
        ++self->shared_.Uploads;
      }
    });
  }

  void Stop() {
    auto self = shared_from_this();
    asio::post(strand_, [self] {
      asio::error_code ec;
      // Cancelling the timers ends the heartbeat and status loops.
      self->timer_.cancel();
      self->statusTimer_.cancel();
      if (self->socket_.is_open()) {
        std::lock_guard<std::mutex> g(self->shared_.Lock);
        ++self->shared_.Result.StillConnected;
      }
      self->socket_.close(ec);
      ++self->shared_.StopsDone;
    });
  }

 private:
  void OnConnected(asio::error_code ec) {
    if (ec) {
      shared_.Error("connect " + user_ + ": " + ec.message());
      // A failed connect still counts down Pending, so the ramp wait does not run to its deadline.
      return LoginDone();
    }
    {
      std::lock_guard<std::mutex> g(shared_.Lock);
      ++shared_.Result.Connected;
    }
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    TLoginRequest r = ZeroRecord<TLoginRequest>();
    SetFieldBytes(r.UserName, user_);
    SetFieldBytes(r.Password, shared_.Options.Password);
    // The login request is queued before the read loop starts, both on the strand.
    Queue(CMD_LOGIN, &r, sizeof r);
    ReadBlock();
  }

  void LoginDone() {
    // Makes Pending drop only once per agent, even when a login answer and a lost connection both
    // arrive.
    if (!loginDone_) {
      loginDone_ = true;
      --shared_.Pending;
    }
  }

  void Queue(uint8_t command, const void* payload, std::size_t size) {
    std::string bytes(sizeof(TCommblock) + size, '\0');
    TCommblock b;
    b.Command = command;
    b.Sequence = ++sequence_;
    b.Length = static_cast<int32_t>(size);
    std::memcpy(bytes.data(), &b, sizeof b);
    std::memcpy(bytes.data() + sizeof b, payload, size);
    out_.push_back(std::move(bytes));
    // A write is started only when the queue was empty. Otherwise the write in progress picks up
    // the next block, so at most one async_write is outstanding on the socket, as asio requires
    // for a stream.
    if (out_.size() == 1) WriteNext();
  }

  void WriteNext() {
    if (out_.empty()) return;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_.front()), [self](asio::error_code ec, std::size_t) {
      if (ec) {
        // After a write error every queued block is dropped, and nothing is counted here.
        self->out_.clear();
        return;
      }
      self->out_.pop_front();
      self->WriteNext();
    });
  }

  void ReadBlock() {
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(&block_, sizeof block_), [self](asio::error_code ec, std::size_t) {
      // A bad header length ends the read loop through Lost, just as a read error does.
      if (ec || self->block_.Length < 1 || self->block_.Length > MaxPayloadSize) return self->Lost(ec);
      self->payload_.resize(static_cast<std::size_t>(self->block_.Length));
      asio::async_read(self->socket_, asio::buffer(self->payload_),
                       [self](asio::error_code ec2, std::size_t) {
                         if (ec2) return self->Lost(ec2);
                         self->OnMessage();
                         // The next header read is armed only after the message is handled, so
                         // payload_ is not overwritten while OnMessage uses it.
                         self->ReadBlock();
                       });
    });
  }

  void OnMessage() {
    // The lock is held for the whole switch, so vector pushes into Result from different strands
    // do not overlap.
    std::lock_guard<std::mutex> g(shared_.Lock);
    switch (block_.Command) {
      case CMD_LOGINANSWER: {
        // A second login answer is ignored.
        if (loginDone_) break;
        const auto a = TakeApart<TLoginAnswer>(payload_.data(), payload_.size());
        // A result of 0 means accepted. The login time runs from the dispatch in Start, so it
        // includes the connect.
        if (a.Result == 0) {
          loggedIn_ = true;
          ++shared_.Result.LoggedIn;
          shared_.Result.LoginMs.push_back(
              std::chrono::duration<double, std::milli>(TClock::now() - started_).count());
          ScheduleHeartbeat();
          ScheduleStatus();
        } else {
          ++shared_.Result.LoginRefused;
        }
        LoginDone();
        break;
      }
      case CMD_KICK:
        ++shared_.Result.Kicked;
        break;
      case CMD_CONFIG:
        ++shared_.Result.ConfigPushes;
        break;
      case CMD_FILEANSWER:
        StartUploadData(TakeApart<TSendFileAnswer>(payload_.data(), payload_.size()).Value);
        break;
      case CMD_FILERESULT:
        // A value of 1 counts as success and any other value as failure.
        ++(TakeApart<TSendFileResult>(payload_.data(), payload_.size()).Value == 1 ? shared_.UploadsOk
                                                                                   : shared_.UploadsFailed);
        break;
      default:
        break;
    }
  }

  // The recording's bytes on a data connection of its own, to the address of the agent connection.
  void StartUploadData(int port) {
    asio::error_code ec;
    // The port comes from the server's answer and the address from the agent connection's peer. If
    // the peer cannot be read, no upload is tried and nothing is counted.
    const asio::ip::tcp::endpoint ep(socket_.remote_endpoint(ec).address(),
                                     static_cast<unsigned short>(port));
    if (ec) return;
    // The data socket shares the agent's strand. Both handlers capture it, which keeps it alive
    // until the write is done.
    auto data = std::make_shared<asio::ip::tcp::socket>(strand_);
    auto self = shared_from_this();
    data->async_connect(ep, [self, data](asio::error_code ec2) {
      if (ec2) return self->shared_.Error("upload connect " + self->user_ + ": " + ec2.message());
      asio::async_write(*data, asio::buffer(self->shared_.UploadData),
                        [self, data](asio::error_code ec3, std::size_t) {
                          if (ec3) self->shared_.Error("upload data " + self->user_ + ": " + ec3.message());
                          asio::error_code ignored;
                          data->close(ignored);
                        });
    });
  }

  void ScheduleHeartbeat() {
    if (shared_.Options.HeartbeatSeconds <= 0) return;
    // Spread the first beat over one interval so the agents do not beat in step.
    static thread_local std::mt19937 rng{std::random_device{}()};
    const double interval = shared_.Options.HeartbeatSeconds;
    // The first delay is uniform in 0 to interval and later ones are exactly one interval: with 10
    // s the first beat falls somewhere in 0 to 10 s, then every 10 s.
    const double first = firstBeat_ ? std::uniform_real_distribution<double>(0, interval)(rng) : interval;
    firstBeat_ = false;
    timer_.expires_after(std::chrono::microseconds(static_cast<int64_t>(first * 1e6)));
    auto self = shared_from_this();
    timer_.async_wait([self](asio::error_code ec) {
      // A cancelled timer (from Stop or Lost) or a closed socket ends the loop.
      if (ec || !self->socket_.is_open()) return;
      THeartbeatRecord r = ZeroRecord<THeartbeatRecord>();
      SetFieldBytes(r.UserName, self->user_);
      self->Queue(CMD_HEARTBEAT, &r, sizeof r);
      ++self->shared_.Heartbeats;
      self->ScheduleHeartbeat();
    });
  }

  // Alternates between "ready" and "in a call" with a partner of its own, like an agent at work.
  void ScheduleStatus() {
    if (shared_.Options.StatusSeconds <= 0) return;
    static thread_local std::mt19937 rng{std::random_device{}()};
    const double interval = shared_.Options.StatusSeconds;
    const double first = firstStatus_ ? std::uniform_real_distribution<double>(0, interval)(rng) : interval;
    firstStatus_ = false;
    statusTimer_.expires_after(std::chrono::microseconds(static_cast<int64_t>(first * 1e6)));
    auto self = shared_from_this();
    statusTimer_.async_wait([self](asio::error_code ec) {
      if (ec || !self->socket_.is_open()) return;
      TAgentStatusRecord r = ZeroRecord<TAgentStatusRecord>();
      SetFieldBytes(r.UserName, self->user_);
      // The first report is status 2 with a partner, the next is status 1 with an empty partner,
      // and so on.
      self->inCall_ = !self->inCall_;
      if (self->inCall_) SetFieldBytes(r.Partner, "partner." + self->user_);
      r.Status = self->inCall_ ? 2 : 1;
      self->Queue(CMD_CALLSTATUS, &r, sizeof r);
      ++self->shared_.StatusReports;
      self->ScheduleStatus();
    });
  }

  void Lost(asio::error_code ec) {
    // Aborted operations come from this agent's own cancel or close, and errors during teardown
    // are expected, so neither counts as a disconnect.
    if (ec == asio::error::operation_aborted || shared_.Stopping) return;
    asio::error_code ignored;
    timer_.cancel();
    statusTimer_.cancel();
    socket_.close(ignored);
    loggedIn_ = false;
    {
      std::lock_guard<std::mutex> g(shared_.Lock);
      ++shared_.Result.Disconnected;
    }
    // A connection lost before the login answer counts both as a disconnect and as an error.
    if (!loginDone_) shared_.Error("no login answer for " + user_ + ": " + ec.message());
    LoginDone();
  }

  TShared& shared_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  asio::steady_timer statusTimer_;
  std::string user_;
  int32_t sequence_ = 0;
  std::deque<std::string> out_;
  TCommblock block_;
  std::vector<char> payload_;
  TClock::time_point started_;
  bool loginDone_ = false;
  bool loggedIn_ = false;
  bool firstBeat_ = true;
  bool firstStatus_ = true;
  bool inCall_ = false;

 public:
  bool LoggedIn() const { return loggedIn_; }
};
}  // namespace

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank: p = 90 over 10 values gives rank 9, so the 9th smallest value. p = 0 gives the
  // smallest, and p above 100 is clamped to the largest.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

TLoadResult RunLoad(const TLoadOptions& options, const std::function<void(const std::string&)>& progress) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  TShared shared(options);
  // Builds one recording that every upload sends: filler bytes for UploadKiB KiB less BlockSize,
  // ending with the block TRecordManager makes from info. The MD5 is computed once.
  if (options.UploadKiB > 0) {
    TRecordInfo info{};
    std::memcpy(info.Magic, "UPC0", 4);
    std::memcpy(info.PartnerId, "echo123", 7);
    info.EndTime = NowOleDate();
    info.StartTime = info.EndTime - 60 / 86400.0;
    info.Duration = 60;
    shared.UploadData.assign(static_cast<std::size_t>(options.UploadKiB) * 1024 - TRecordManager::BlockSize,
                             'r');
    shared.UploadData += TRecordManager::BlockBytes(info).toStdString();
    shared.UploadMd5 = Md5Hex(shared.UploadData);
  }
  // The clock's count modulo 10^11 gives call ids that differ from run to run.
  shared.RunTag =
      "L" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000000000);
  std::vector<std::thread> threads;
  // At least one thread; the work guard keeps run() from returning while no operation is pending.
  for (unsigned i = 0; i < std::max(1u, options.Threads); ++i) threads.emplace_back([&io] { io.run(); });

  asio::error_code ec;
  const asio::ip::tcp::endpoint ep(
      asio::ip::make_address(options.Host == "localhost" ? "127.0.0.1" : options.Host, ec),
      static_cast<unsigned short>(options.Port));
  std::vector<std::shared_ptr<TLoadAgent>> agents;
  const auto t0 = TClock::now();
  // Set before the first Start, so that an agent failing at once counts down from the full number.
  shared.Pending = options.Agents;
  for (int i = 0; i < options.Agents; ++i) {
    // Agent i starts at i / ConnectPerSecond seconds: at 100 per second, agent 250 starts at 2.5
    // s.
    if (options.ConnectPerSecond > 0)
      std::this_thread::sleep_until(
          t0 + std::chrono::microseconds(static_cast<int64_t>(i * 1e6 / options.ConnectPerSecond)));
    agents.push_back(std::make_shared<TLoadAgent>(
        io, shared, options.UserPrefix + std::to_string(options.FirstIndex + i)));
    agents.back()->Start(ep);
  }
  // Wait for every login answer (or failure), at most a minute past the ramp.
  while (shared.Pending > 0 &&
         TClock::now() - t0 <
             std::chrono::seconds(60) + std::chrono::seconds(static_cast<int>(
                                            options.Agents / std::max(1.0, options.ConnectPerSecond))))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above allows 60 s plus Agents / ConnectPerSecond seconds, with a rate below 1 counted
  // as 1: 1000 agents at 50 per second get 80 s.
  const double ramp = std::chrono::duration<double>(TClock::now() - t0).count();
  if (progress) progress("ramp done in " + std::to_string(ramp) + " s");

  // Steady phase: call records at the overall rate, spread over the agents in turn.
  const auto t1 = TClock::now();
  const auto end = t1 + std::chrono::microseconds(static_cast<int64_t>(options.DurationSeconds * 1e6));
  std::size_t next = 0;
  int64_t sent = 0;
  while (TClock::now() < end) {
    if (options.CallsPerSecond > 0 && !agents.empty()) {
      const double elapsed = std::chrono::duration<double>(TClock::now() - t1).count();
      // due is the number of calls owed so far: 2.5 s at 40 per second gives 100. Any shortfall is
      // sent at once, so a late wake-up sends a burst.
      const auto due = static_cast<int64_t>(elapsed * options.CallsPerSecond);
      for (; sent < due; ++sent) agents[next++ % agents.size()]->SendCall();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      // With no call rate, the loop only sleeps in 100 ms steps until the end.
      std::this_thread::sleep_until(std::min(end, TClock::now() + std::chrono::milliseconds(100)));
    }
  }
  // Uploads still under way get their results before the agents go (at most a minute).
  const auto t2 = TClock::now();
  while (shared.UploadsOk + shared.UploadsFailed < shared.Uploads &&
         TClock::now() - t2 < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  shared.Result.UploadWaitSeconds = std::chrono::duration<double>(TClock::now() - t2).count();
  // Stop is posted to each strand; the loop below waits at most 5 s for all of them to run.
  for (auto& a : agents) a->Stop();
  const auto stopDeadline = TClock::now() + std::chrono::seconds(5);
  while (shared.StopsDone < static_cast<int>(agents.size()) && TClock::now() < stopDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Set before the context stops, so that handlers failing during teardown are not counted.
  shared.Stopping = true;
  // Releasing the guard and stopping the context makes run() return in every thread. The join must
  // come before the counters are read and before shared leaves scope.
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  // Copied only after the join, when no handler can still change the counters.
  shared.Result.Heartbeats = shared.Heartbeats;
  shared.Result.StatusReports = shared.StatusReports;
  shared.Result.CallsSent = shared.Calls;
  shared.Result.RampSeconds = ramp;
  shared.Result.Uploads = shared.Uploads;
  shared.Result.UploadsOk = shared.UploadsOk;
  shared.Result.UploadsFailed = shared.UploadsFailed;
  return shared.Result;
}
