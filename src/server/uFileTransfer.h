#pragma once
// The receiving of one recording upload. Each upload request gets a listening socket of its own on a
// port the system picks; exactly one data connection, from the agent's own address, carries the
// file's bytes, which are written into the transmitting folder. The digest of the bytes as stored is
// compared with the announced one; a matching file is moved into the record folder (the agent's
// sub-folder when so configured), linked to its call row, and the window is told. The result goes to
// the agent's current session, if it still has one.
//
// Everything on the network pool is asynchronous; the filing step (database, window event) runs on a
// small pool of its own, so a busy window thread never holds up the network. Memory per upload is one
// receive buffer, allocated only once the data connection is accepted.
//
//   TFileTransfer::Begin(socket.get_executor(), userName, peerAddress, request,
//                        [&](const TSendFileAnswer& a) { session->SendFileAnswer(a); },
//                        [](const std::string& user, const TSendFileResult& r) { ...FindClientByName... });
#include "uProtocol.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TConfig;

// The filing step's threads: filing waits on the database and the window thread, which must never
// hold up a network thread. At shutdown, filing not yet begun is dropped (the recording stays in
// the transmitting folder, as after any failed upload) and filing under way finishes.
class TFilingPool {
 public:
  explicit TFilingPool(unsigned threads = 2);
  ~TFilingPool();
  TFilingPool(const TFilingPool&) = delete;
  TFilingPool& operator=(const TFilingPool&) = delete;

  // Queues `work`; it is later called with true to do its job, or with false when shutdown came
  // first. False (and `work` not kept) once shutting down.
  bool Post(std::function<void(bool run)> work);
  // Refuses new work, drops what has not begun, waits for what runs. Idempotent; never called
  // from a filing thread.
  void Shutdown();
  bool Closing() const { return FClosing.load(); }

 private:
  std::atomic<bool> FClosing{false};
  asio::thread_pool FPool;
  std::once_flag FJoined;
};

struct TFileTransferSettings {
  // No data connection within AcceptTimeout, or no data for ReceiveTimeout, ends the upload with 0.
  std::chrono::milliseconds AcceptTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds ReceiveTimeout{std::chrono::seconds(60)};
  std::size_t BufferSize = 64 * 1024;  // at most 64 KiB
  // Unfinished files left by failed uploads: at most this many per agent (the oldest go first);
  // zero or less keeps all. Below MinFreeBytes free on the record volume requests are answered 0.
  int PartialPerAgent = 20;
  qint64 MinFreeBytes = qint64(1024) * 1024 * 1024;

  // The record folder and whether each agent has a folder of its own: read from this configuration's
  // current settings at each step (the process's Config when null: tests and tools).
  const TConfig* Config = nullptr;
  // Where the filing step runs (a process-wide pool when null: tests and tools).
  std::shared_ptr<TFilingPool> Filing;

  // The program's settings: the time-outs from [SERVER] UPLOADTIMEOUT (seconds) as the
  // configuration read it, 60 when missing or not positive.
  // The bounds of the transmitting folder from the configuration too.
  static TFileTransferSettings FromConfig(const TConfig& config, std::shared_ptr<TFilingPool> filing);
};

class TFileTransfer : public std::enable_shared_from_this<TFileTransfer> {
 public:
  using TAnswerSink = std::function<void(const TSendFileAnswer&)>;
  // Sends the result to the CURRENT session of the agent (by name); nothing when it has none.
  using TResultSink = std::function<void(const std::string& userName, const TSendFileResult&)>;
  // Filing: links the recording to its call row.
  using TRecordCall =
      std::function<bool(const QString& userName, const QString& callId, const QString& path)>;
  // Tells the window a call was stored.
  using TCallStored = std::function<void(const QString& userName)>;

  struct THooks {
    TResultSink SendResult;
    TRecordCall RecordCall;
    TCallStored CallStored;
  };

  // Checks the names and opens the listening socket; ListenPort() is 0 when the request is refused
  // or listening failed. `userName` is the session's account name in code-page bytes; `peer` the
  // address of the session's connection, the only address whose data connection is taken.
  static std::shared_ptr<TFileTransfer> Create(const asio::any_io_executor& executor,
                                               const std::string& userName, const asio::ip::address& peer,
                                               const TSendFileRequest& request, THooks hooks,
                                               TFileTransferSettings settings = {});
  // The whole of an upload request: create, and when listening, start and answer with the port.
  // Returns the transfer when it was started, null when the request goes unanswered.
  static std::shared_ptr<TFileTransfer> Begin(
      const asio::any_io_executor& executor, const std::string& userName, const asio::ip::address& peer,
      const TSendFileRequest& request, const TAnswerSink& sendAnswer, THooks hooks,
      TFileTransferSettings settings = {});

  struct TPrivate;  // only Create makes transfers
  TFileTransfer(TPrivate, const asio::any_io_executor& executor, const std::string& userName,
                const asio::ip::address& peer, const TSendFileRequest& request, THooks hooks,
                TFileTransferSettings settings);
  ~TFileTransfer();
  TFileTransfer(const TFileTransfer&) = delete;
  TFileTransfer& operator=(const TFileTransfer&) = delete;

  int ListenPort() const { return FListenPort; }
  // Starts waiting for the data connection; only when ListenPort() > 0, once.
  void Start();
  // The upload answer (36): call id, file name and digest as received, and the port.
  TSendFileAnswer Answer() const;

  // Once at the server's start: names a record folder that other users can read (it is left as
  // it is: the operator may have chosen so), and sweeps the transmitting folder.
  static void StartUp(const TConfig& config);
  // Removes unfinished files older than `age` from the transmitting folder, each logged; returns
  // their number. Runs at start and, with uploads coming in, once a day.
  static int SweepTransmitting(const QString& transmittingFolder, std::chrono::hours age);

  // Transfers alive now (started or not).
  static int LiveCount();

  // The last component of a client's file name (cut at "\", "/" and ":"); empty when refused.
  static QString CleanFileName(const QString& name);
  // True when `name` may become one folder level: not empty, ".", "..", no separator or control
  // character, short enough for the file system.
  static bool IsCleanComponent(const QString& name);

 private:
  bool Listen();
  void Accept();
  void OnAccept(const asio::error_code& ec);
  bool CreateRecvFile();
  void Receive();
  void OnReceive(const asio::error_code& ec, std::size_t count);
  void ArmTimer(std::chrono::milliseconds after);
  void Complete();
  void FileRecording();  // on the filing pool
  QString FinalPath() const;
  void Release();
  void NotifyResult(bool result);
  void KeepPartial();  // a failed upload's file: counted against the agent's bound

  // As requested, in code-page bytes.
  const std::string UserName;
  const std::string CallId;
  const std::string ExpectedMd5;
  const std::string FileName;
  const uint32_t FileSize;
  const asio::ip::address Peer;
  const THooks Hooks;
  const TFileTransferSettings Settings;

  asio::strand<asio::any_io_executor> FStrand;
  asio::ip::tcp::acceptor ListenSocket;
  asio::ip::tcp::socket DataSocket;
  asio::steady_timer FTimer;
  int FListenPort = 0;
  QString CleanName;  // the file name's last component
  QString TempFileName;
  QFile FileHandle;
  QCryptographicHash FHash{QCryptographicHash::Md5};
  std::unique_ptr<char[]> FBuffer;
  std::size_t FBufferSize = 0;
  uint32_t Received = 0;
  std::string ReceivedMd5;
  bool FDigestComputed = false;
  bool FStarted = false;
  bool FReleased = false;
  bool FTimedOut = false;
  bool FAbandoned = false;  // shutdown came before the filing
  bool FSynced = false;              // the bytes are on the disk
  bool FFiled = false;               // moved into the record folder and linked to the call row
  mutable bool FAgentFolderCreated = false;  // by this upload: its parent's entry is synced as well
  uint32_t FWrittenBack = 0;
};
