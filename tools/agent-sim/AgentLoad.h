#pragma once
// The load generator behind `agent-sim load` and the benchmarks: N simulated recorder clients on one
// asynchronous network pool. Each connects, logs in (the round trip from the connect to the login
// answer is measured), then sends a heartbeat every interval; call records go out at an overall rate
// from the logged-in agents, each with a fresh call id.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TLoadOptions {
  std::string Host = "127.0.0.1";
  int Port = 6128;
  int Agents = 10;
  std::string UserPrefix = "agent";  // agents are <prefix><first>, <prefix><first+1>, ...
  int FirstIndex = 1;
  std::string Password = "secret";
  double HeartbeatSeconds = 10;  // 0: none
  double StatusSeconds = 0;      // > 0: every agent reports its state this often (ready / in a call)
  double CallsPerSecond = 0;     // over all agents
  double DurationSeconds = 10;   // after every agent has logged in (or failed)
  double ConnectPerSecond = 0;   // 0: all at once
  unsigned Threads = 2;
  int UploadKiB = 0;  // > 0: every call record is followed by the upload of a recording this large
};

struct TLoadResult {
  std::vector<double> LoginMs;  // connect + login answer, per agent that got one
  int Connected = 0;
  int LoggedIn = 0;
  int LoginRefused = 0;  // result 2
  int Disconnected = 0;  // closed by the server or failed while running
  int Kicked = 0;
  int ConfigPushes = 0;
  int64_t Heartbeats = 0;
  int64_t StatusReports = 0;
  int64_t CallsSent = 0;
  int Errors = 0;  // connect failures, time-outs
  std::vector<std::string> FirstErrors;
  int StillConnected = 0;        // at the end of the run
  double RampSeconds = 0;        // time until every agent had its login answer (or failed)
  int64_t Uploads = 0;           // upload requests sent
  int64_t UploadsOk = 0;         // results 1
  int64_t UploadsFailed = 0;     // results 0
  double UploadWaitSeconds = 0;  // after the steady phase, until the last result (or gave up)
};

TLoadResult RunLoad(const TLoadOptions& options,
                    const std::function<void(const std::string&)>& progress = {});

// The p-th percentile (0..100) of the values, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);
