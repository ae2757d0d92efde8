/*
 * Implements a blocking client on one asio io_context and one TCP socket. Each connect or read is
 * started asynchronously, then RunFor drives the context until the handler sets a done flag or the
 * deadline passes. Outgoing commands are framed as a TCommblock header (command, a per-connection
 * sequence number and the payload length) followed by the payload. The typed Send helpers fill
 * zeroed protocol records and hand them to SendRaw. Receive reads one header, checks its length,
 * then reads the payload; ReceiveCommand, Login and WaitClosed loop over Receive against one
 * deadline. Failures leave their text in error_.
 */
#include "AgentClient.h"

// The socket is built on io_, which the header declares before socket_, so io_ already exists
// here.
TAgentClient::TAgentClient() : socket_(io_) {}

TAgentClient::~TAgentClient() {
  Close();
}

// Returns true only when the handler set done within the time. giveUp_ is cleared first so that a
// read handler running in time treats its result normally.
bool TAgentClient::RunFor(TTimeout timeout, bool& done) {
  giveUp_ = false;
  // A context that has run out of work stays stopped, and later runs return at once until it is
  // restarted.
  io_.restart();
  io_.run_for(timeout);
  if (done) return true;
  // Time-out: cancel the operation and let its handler run.
  asio::error_code ec;
  // Set before the cancel so that a header handler still queued with a success reports
  // operation_aborted instead of starting a payload read.
  giveUp_ = true;
  socket_.cancel(ec);
  io_.restart();
  // Runs without a deadline until the cancelled handler has finished, because the handlers hold
  // references to the caller's local done, result and msg.
  io_.run();
  return false;
}

bool TAgentClient::Connect(const std::string& host, int port, TTimeout timeout) {
  Close();
  closed_ = false;
  sequence_ = 0;
  asio::error_code ec;
  // make_address parses numeric addresses only, so localhost is mapped by hand and any other host
  // name fails with "bad server address".
  const auto addr = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) {
    error_ = "bad server address " + host;
    return false;
  }
  bool done = false;
  asio::error_code result = asio::error::timed_out;
  socket_.async_connect(asio::ip::tcp::endpoint(addr, static_cast<unsigned short>(port)),
                        [&](asio::error_code e) {
                          done = true;
                          result = e;
                        });
  // After a time-out the handler has run with operation_aborted, so the result is replaced to give
  // a time-out message.
  if (!RunFor(timeout, done)) result = asio::error::timed_out;
  if (result) {
    error_ = "cannot connect to " + host + ":" + std::to_string(port) + ": " + result.message();
    // Closing the half-open socket makes Connected() report false after a failed connect.
    socket_.close(ec);
    return false;
  }
  // Turns off Nagle's algorithm so that small blocks leave at once; a failure to set it is
  // ignored.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  return true;
}

void TAgentClient::Close() {
  asio::error_code ec;
  if (socket_.is_open()) {
    socket_.shutdown(asio::socket_base::shutdown_both, ec);
    socket_.close(ec);
  }
}

bool TAgentClient::SendBytes(const void* data, std::size_t size) {
  asio::error_code ec;
  asio::write(socket_, asio::buffer(data, size), ec);
  if (ec) error_ = "send failed: " + ec.message();
  return !ec;
}

bool TAgentClient::SendRaw(uint8_t command, const void* payload, std::size_t size,
                           std::optional<int32_t> length) {
  std::vector<char> bytes(sizeof(TCommblock) + size);
  TCommblock block;
  block.Command = command;
  // Connect resets the counter, so the first block after a connect carries 1.
  block.Sequence = ++sequence_;
  // An explicit length lets a caller send a header whose Length differs from the bytes that
  // follow.
  block.Length = length ? *length : static_cast<int32_t>(size);
  std::memcpy(bytes.data(), &block, sizeof block);
  if (size) std::memcpy(bytes.data() + sizeof block, payload, size);
  return SendBytes(bytes.data(), bytes.size());
}

bool TAgentClient::SendLogin(const std::string& user, const std::string& password) {
  TLoginRequest r = ZeroRecord<TLoginRequest>();
  SetFieldBytes(r.UserName, user);
  SetFieldBytes(r.Password, password);
  return Send(CMD_LOGIN, r);
}

bool TAgentClient::SendLogout(const std::string& user) {
  TLogoutRecord r = ZeroRecord<TLogoutRecord>();
  SetFieldBytes(r.UserName, user);
  return Send(CMD_LOGOUT, r);
}

bool TAgentClient::SendHeartbeat(const std::string& user) {
  THeartbeatRecord r = ZeroRecord<THeartbeatRecord>();
  SetFieldBytes(r.UserName, user);
  return Send(CMD_HEARTBEAT, r);
}

bool TAgentClient::SendStatus(const std::string& user, const std::string& partner, uint8_t status) {
  TAgentStatusRecord r = ZeroRecord<TAgentStatusRecord>();
  SetFieldBytes(r.UserName, user);
  SetFieldBytes(r.Partner, partner);
  r.Status = status;
  return Send(CMD_CALLSTATUS, r);
}

bool TAgentClient::SendCallRecord(const TCallRecord& record) {
  return Send(CMD_CALLRECORD, record);
}

std::optional<TAgentMessage> TAgentClient::Receive(TTimeout timeout) {
  // Once a read has seen the server close, no further read is tried until the next Connect.
  if (!socket_.is_open() || closed_) return std::nullopt;
  TAgentMessage msg;
  bool done = false;
  asio::error_code result;
  asio::async_read(socket_, asio::buffer(&msg.Block, sizeof msg.Block), [&](asio::error_code e, std::size_t) {
    if (giveUp_) e = asio::error::operation_aborted;
    // A zero, negative or oversized Length ends the read with invalid_argument before any payload
    // is read.
    if (e || msg.Block.Length <= 0 || msg.Block.Length > MaxPayloadSize) {
      done = true;
      result = e ? e : asio::error::invalid_argument;
      return;
    }
    msg.Payload.resize(static_cast<std::size_t>(msg.Block.Length));
    asio::async_read(socket_, asio::buffer(msg.Payload), [&](asio::error_code e2, std::size_t) {
      done = true;
      result = e2;
    });
  });
  if (!RunFor(timeout, done)) {
    // A block half read leaves the stream out of step: give the connection up.
    error_ = "no answer within " + std::to_string(timeout.count()) + " ms";
    return std::nullopt;
  }
  if (result) {
    // Only end of file and a reset mark the connection as closed; a bad header or other error
    // leaves closed_ unchanged.
    if (result == asio::error::eof || result == asio::error::connection_reset) closed_ = true;
    error_ = "receive failed: " + result.message();
    return std::nullopt;
  }
  return msg;
}

std::optional<TAgentMessage> TAgentClient::ReceiveCommand(uint8_t command, TTimeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Remaining time is recomputed on each pass so dropped messages do not stretch the wait: 5000
    // ms with one dropped message after 1200 ms leaves about 3800 ms.
    const auto left = std::chrono::duration_cast<TTimeout>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto msg = Receive(left);
    if (!msg || msg->Block.Command == command) return msg;
  }
}

std::optional<TLoginAnswer> TAgentClient::Login(const std::string& user, const std::string& password,
                                                TTimeout timeout) {
  if (!SendLogin(user, password)) return std::nullopt;
  auto msg = ReceiveCommand(CMD_LOGINANSWER, timeout);
  if (!msg) return std::nullopt;
  // The answer is returned whatever its result field says, so the caller must check it.
  return msg->As<TLoginAnswer>();
}

bool TAgentClient::WaitClosed(TTimeout timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    const auto left = std::chrono::duration_cast<TTimeout>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A time-out or bad header without a close ends the wait as false; any received message just
    // loops.
    if (!Receive(left) && !closed_) return false;
  }
  return true;
}

TCallRecord MakeCallRecord(const std::string& callId, const std::string& user, const std::string& partner,
                           double start, double end, int32_t talkTime, bool recordFailed) {
  TCallRecord r = ZeroRecord<TCallRecord>();
  SetFieldBytes(r.CallId, callId);
  SetFieldBytes(r.UserName, user);
  SetFieldBytes(r.Partner, partner);
  r.CallStart = start;
  r.CallEnd = end;
  r.TalkTime = talkTime;
  // Stored as 1 or 0.
  r.RecordFailed = recordFailed ? 1 : 0;
  return r;
}
