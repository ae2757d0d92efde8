#pragma once
// Demonstration data: agent accounts and a call history written into a database file, so the call
// lists, the agent panel and the exports can be tried with volume. The schema is the program's own
// (TDataModule1::ConnectDatabase creates it); the calls go in with one prepared insert in one
// transaction, and the agents' counters are set to match them.
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

struct TSeedOptions {
  QString Db;               // database file (created when missing; existing rows stay)
  int Accounts = 50;        // demonstration agents
  int64_t Calls = 5000;     // calls spread over the days
  int Days = 30;            // the last day is today
  QString AgentPassword = QStringLiteral("demo");  // the password of every demonstration agent
  QString User;             // one more account, chosen by the caller (empty: none)
  QString UserPassword;
  QString RecordDir;        // folder the recording paths point into (empty: the default record folder)
  bool MakeFiles = false;   // also create a small file for every recorded call
  double NoRecordingShare = 0.15;  // share of calls without a recording (isupload 0)
  double FailedShare = 0.03;       // share with a failed recording (isupload 2)
  uint32_t Seed = 1;               // same seed, same data
  double Now = 0;                  // OLE date of "now"; 0: the clock
};

struct TSeedResult {
  int Accounts = 0;   // accounts added (existing names are left as they are)
  int64_t Calls = 0;  // calls inserted
  int64_t Today = 0;  // of them created today
  int64_t Files = 0;  // recording files created
};

// False with `error` set when the database cannot be opened or written; progress gets a line now
// and then for long runs.
bool SeedDatabase(const TSeedOptions& options, TSeedResult& result, std::string& error,
                  const std::function<void(const std::string&)>& progress = {});
