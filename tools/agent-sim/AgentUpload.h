#pragma once
// A recorder client's recording upload: the request (17) on the agent connection, the answer (36)
// with the port, the file's bytes on a data connection of their own, the result (40).
#include "AgentClient.h"

#include <chrono>
#include <optional>
#include <string>

struct TUploadRequest {
  std::string User;  // code-page bytes
  std::string CallId;
  std::string Name;   // the file name as the client sends it
  std::string Md5;    // 32 lower-case hex digits as a rule; anything for tests
  uint32_t Size = 0;  // announced size
};

TSendFileRequest MakeSendFileRequest(const TUploadRequest& r);
// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

// Connects to the upload port (from `bindAddress` when given, e.g. "127.0.0.2"), sends `bytes` in
// blocks of `block` and closes. False with `error` set when the connection or a write failed.
bool SendUploadData(const std::string& host, int port, const std::string& bytes, std::string& error,
                    const std::string& bindAddress = {}, std::size_t block = 64 * 1024);

struct TUploadOutcome {
  int Port = 0;               // 0: no answer
  std::optional<int> Result;  // the result's value; none when no result came in time
  std::string Error;
};

// The whole upload on a logged-in client: request, answer, `data` on the data connection, result.
// `data` may differ from what the request announces (an upload cut short, a wrong digest).
TUploadOutcome Upload(TAgentClient& client, const std::string& host, const TUploadRequest& request,
                      const std::string& data,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
