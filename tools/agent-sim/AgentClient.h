#pragma once
// A recorder client's end of the agent protocol, blocking with deadlines: connect, send commands,
// read the server's messages. Used by agent-sim, the end-to-end tests and the benchmarks.
#include "uProtocol.h"

#include <asio.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct TAgentMessage {
  TCommblock Block;
  std::vector<char> Payload;

  template <class R>
  R As() const {
    return TakeApart<R>(Payload.data(), Payload.size());
  }
};

class TAgentClient {
 public:
  using TTimeout = std::chrono::milliseconds;

  TAgentClient();
  ~TAgentClient();
  TAgentClient(const TAgentClient&) = delete;
  TAgentClient& operator=(const TAgentClient&) = delete;

  // False with `Error()` set when the server cannot be reached in time.
  bool Connect(const std::string& host, int port, TTimeout timeout = TTimeout(5000));
  void Close();
  bool Connected() const { return socket_.is_open(); }
  const std::string& Error() const { return error_; }

  // Sends a block (sequence numbered 1, 2, ... unless given) and the payload bytes as they are.
  bool SendRaw(uint8_t command, const void* payload, std::size_t size, std::optional<int32_t> length = {});
  template <class R>
  bool Send(uint8_t command, const R& record) {
    return SendRaw(command, &record, sizeof record);
  }
  // Writes bytes with no framing of their own (a bad block, for instance).
  bool SendBytes(const void* data, std::size_t size);

  bool SendLogin(const std::string& user, const std::string& password);
  bool SendLogout(const std::string& user);
  bool SendHeartbeat(const std::string& user);
  bool SendStatus(const std::string& user, const std::string& partner, uint8_t status);
  bool SendCallRecord(const TCallRecord& record);

  // The next message from the server, or none on time-out or a closed connection (see Closed()).
  std::optional<TAgentMessage> Receive(TTimeout timeout = TTimeout(5000));
  // Waits for a message with this command, dropping others; none on time-out.
  std::optional<TAgentMessage> ReceiveCommand(uint8_t command, TTimeout timeout = TTimeout(5000));
  // Login request and its answer in one call.
  std::optional<TLoginAnswer> Login(const std::string& user, const std::string& password,
                                    TTimeout timeout = TTimeout(5000));
  // True when the server closed the connection (seen by a read).
  bool Closed() const { return closed_; }
  // Waits until the server closes the connection; false on time-out.
  bool WaitClosed(TTimeout timeout = TTimeout(5000));

 private:
  bool RunFor(TTimeout timeout, bool& done);

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  int32_t sequence_ = 0;
  bool closed_ = false;
  bool giveUp_ = false;
  std::string error_;
};

// A call record with the given fields; dates as OLE dates.
TCallRecord MakeCallRecord(const std::string& callId, const std::string& user, const std::string& partner,
                           double start, double end, int32_t talkTime, bool recordFailed);
