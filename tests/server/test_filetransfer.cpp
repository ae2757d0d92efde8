// The receiving of recording uploads over loopback, with the filing hooks recorded instead of a
// database and a window.
#include <gtest/gtest.h>

#include "uConfig.h"
#include "uFileTransfer.h"
#include "uLog.h"
#include "uTcpServer.h"
#include "utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {
// Byte i is seed + i % 23, so the pattern repeats every 23 bytes and is the same on every run. For
// example, Bytes(3, 'a') is "abc". Buffers with different seeds differ at every byte, so uploads
// given different seeds can be told apart on disk.
QByteArray Bytes(int size, char seed = 'a') {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>(seed + i % 23);
  return b;
}

// Gives the lowercase hex form, 32 characters long. The "uppercase digest" case upper-cases this
// string to send a digest that differs only in letter case.
std::string Md5Of(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// A missing or unreadable file reads as an empty array, so a comparison with expected non-empty
// bytes fails instead of throwing.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The record is zeroed before the fields are set, so unset bytes are zero. The outcomes below
// expect the agent name given to Create ("agent1"), not this UserName.
TSendFileRequest Request(const std::string& name, uint32_t size, const std::string& md5,
                         const std::string& callId = "call-1") {
  TSendFileRequest r = ZeroRecord<TSendFileRequest>();
  SetFieldBytes(r.UserName, "ignored");
  SetFieldBytes(r.CallId, callId);
  SetFieldBytes(r.Md5, md5);
  SetFieldBytes(r.FileName, name);
  r.FileSize = size;
  return r;
}

// A recorder client's data connection, optionally from another loopback address.
struct TDataClient {
  // This context is never run: every call on the socket is synchronous.
  asio::io_context io;
  asio::ip::tcp::socket s{io};
  // Binding to `from` with port 0 lets a test connect from another loopback address, which is the
  // peer the server checks. Port 0 lets the system pick the local port.
  TDataClient(int port, const char* from = "127.0.0.1") {
    s.open(asio::ip::tcp::v4());
    s.bind({asio::ip::make_address(from), 0});
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  // Writes in chunks of `block`; for example, 2500 bytes with block 1024 go out as 1024, 1024 and
  // 452. The first error ends the loop, and the error is not reported to the caller.
  void Send(const QByteArray& bytes, int block = 1024) {
    // Errors are the server's doing (it stops reading at the announced size); the result tells.
    asio::error_code ec;
    for (int at = 0; at < bytes.size() && !ec; at += block)
      asio::write(s, asio::buffer(bytes.constData() + at, std::min<int>(block, bytes.size() - at)), ec);
  }
  // True when the server closed its end (a read sees end of file or a reset).
  bool ClosedByServer() {
    char c;
    asio::error_code ec;
    // Blocks until a byte, end of file or a reset arrives. Any error code counts as closed; a byte
    // that arrives returns false.
    s.read_some(asio::buffer(&c, 1), ec);
    return bool(ec);
  }
};

// One call of the SendResult hook: the agent name and the result record it was given.
struct TOutcome {
  std::string user;
  TSendFileResult record;
};

class FileTransfer : public ::testing::Test {
 protected:
  // Each test gets its own temporary tree with docs and rec folders. The test config is installed
  // as the global Config that the code under test reads. The log goes to a file in the tree so
  // tests can search its text.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    QDir().mkpath(root + "/docs");
    config = std::make_unique<TConfig>(root + "/Server_config.ini", root + "/docs");
    QDir().mkpath(root + "/rec");
    config->SetRecordPath(QDir::toNativeSeparators(root + "/rec"));
    config->SetCreateDir(true);
    saved = Config;
    Config = config.get();
    logFile = root + "/server.log";
    tLogManager::Open(logFile);
  }
  // The pool is stopped first so that no handler writes to the log or reads the config after they
  // are closed or swapped back.
  void TearDown() override {
    pool.Stop();
    tLogManager::Close();
    Config = saved;
  }

  // The hooks run on pool threads, so each one appends under `lock`. SendResult also wakes
  // WaitResult. RecordCall returns recordOk, and false stands for a database that refuses the
  // call.
  TFileTransfer::THooks Hooks(bool recordOk = true) {
    TFileTransfer::THooks h;
    h.SendResult = [this](const std::string& user, const TSendFileResult& r) {
      std::lock_guard<std::mutex> g(lock);
      results.push_back({user, r});
      cv.notify_all();
    };
    h.RecordCall = [this, recordOk](const QString& user, const QString& callId, const QString& path) {
      std::lock_guard<std::mutex> g(lock);
      filed.push_back({user, callId, path});
      return recordOk;
    };
    h.CallStored = [this](const QString& user) {
      std::lock_guard<std::mutex> g(lock);
      stored.push_back(user);
    };
    return h;
  }

  // Start is called only when a port was opened; a request refused at creation has ListenPort of
  // zero or less and is left unstarted.
  std::shared_ptr<TFileTransfer> Make(const TSendFileRequest& r, TFileTransferSettings s = {},
                                      const char* peer = "127.0.0.1", bool recordOk = true) {
    auto t = TFileTransfer::Create(pool.Context().get_executor(), "agent1", asio::ip::make_address(peer), r,
                                   Hooks(recordOk), s);
    if (t->ListenPort() > 0) t->Start();
    return t;
  }

  // The next result, waited for with a deadline.
  std::optional<TOutcome> WaitResult(std::size_t n = 1, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> g(lock);
    if (!cv.wait_for(g, limit, [&] { return results.size() >= n; })) return std::nullopt;
    return results[n - 1];
  }
  // Polls the count of live transfers every 5 ms for up to 10 s and reports whether it reached
  // zero.
  bool WaitNoTransfers() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (TFileTransfer::LiveCount() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return TFileTransfer::LiveCount() == 0;
  }
  // The returned path ends with a separator, so a file or folder name can be appended directly.
  QString Rec() const { return QDir::toNativeSeparators(dir.path() + "/rec/"); }
  QString Transmitting() const { return Rec() + "transmitting" + QDir::separator(); }
  QString LogText() const { return QString::fromUtf8(ReadAll(logFile)); }

  QTemporaryDir dir;
  std::unique_ptr<TConfig> config;
  TConfig* saved = nullptr;
  QString logFile;

  // Guards results, filed and stored, which hook calls fill from pool threads.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<TOutcome> results;
  struct TFiled {
    QString user, callId, path;
  };
  std::vector<TFiled> filed;
  std::vector<QString> stored;
  TIoPool pool{2};  // last: stopped before what its handlers touch goes away
};

TEST_F(FileTransfer, UploadIsFiledUnderTheAgentsFolderLinkedAndAnswered) {
  const QByteArray data = Bytes(2500);
  auto t = Make(Request("rec 1.mp3", 2500, Md5Of(data)));
  ASSERT_GT(t->ListenPort(), 0);
  const TSendFileAnswer answer = t->Answer();
  EXPECT_EQ(answer.Value, t->ListenPort());
  EXPECT_EQ(FieldBytes(answer.FileName), "rec 1.mp3");
  EXPECT_EQ(FieldBytes(answer.CallId), "call-1");
  t.reset();  // the transfer keeps itself alive while it runs

  TDataClient c(answer.Value);
  c.Send(data, 1024);  // 1024, 1024, 452
  auto r = WaitResult();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user, "agent1");
  EXPECT_EQ(r->record.Value, 1);
  EXPECT_EQ(FieldBytes(r->record.CallId), "call-1");
  EXPECT_EQ(FieldBytes(r->record.FileName), "rec 1.mp3");
  EXPECT_EQ(FieldBytes(r->record.Md5), Md5Of(data));

  // The agent's folder is used because SetUp turned on SetCreateDir.
  const QString final = Rec() + "agent1" + QDir::separator() + "rec 1.mp3";
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].user, "agent1");
  EXPECT_EQ(filed[0].callId, "call-1");
  EXPECT_EQ(filed[0].path, final);
  EXPECT_EQ(ReadAll(final), data);
  EXPECT_EQ(stored, std::vector<QString>{"agent1"});
  // An empty transmitting folder shows the received file was moved out, not copied.
  EXPECT_TRUE(QDir(Transmitting()).isEmpty());
  EXPECT_TRUE(WaitNoTransfers());
  const QString log = LogText();
  for (const char* text : {"File Server Listened PORT:", "FileSend Client IP: 127.0.0.1 connected.",
                           "Create Recv File Success:", "RecvFile Finished.",
                           "Update CAll DB: call-1 N=", "TFileTransfer Terminated."})
    EXPECT_TRUE(log.contains(text)) << text;
  EXPECT_FALSE(log.contains("RecvError"));
}

TEST_F(FileTransfer, WithoutAgentFoldersTheFileGoesIntoTheRecordFolderItself) {
  // With agent folders off, the final path is the record folder plus the file name, and no agent1
  // folder is made.
  config->SetCreateDir(false);
  const QByteArray data = Bytes(3000);
  auto t = Make(Request("plain.wav", 3000, Md5Of(data)));
  TDataClient(t->ListenPort()).Send(data, 64 * 1024);
  auto r = WaitResult();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 1);
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].path, Rec() + "plain.wav");
  EXPECT_EQ(ReadAll(Rec() + "plain.wav"), data);
  EXPECT_FALSE(QFileInfo::exists(Rec() + "agent1"));
}

// What the client sends against what it announced; a failed upload leaves its bytes in the
// transmitting folder and is answered 0.
TEST_F(FileTransfer, ResultAndStoredBytesFollowWhatArrivedAndItsDigest) {
  // Each case uses its own file name and call id, and results pile up in order. The
  // more-than-announced cases show that receiving stops at the announced 2500 bytes: the digest of
  // all 3000 bytes fails, while the digest of the first 2500 succeeds. The uppercase case shows
  // the digest comparison is case-sensitive.
  const QByteArray full = Bytes(3000);
  struct TCase {
    const char* what;
    int sent;         // bytes the client sends, then closes
    int announced;    // announced size
    std::string md5;  // announced digest
    int result;
    int stored;  // bytes of the file, in the transmitting folder when the result is 0
  } cases[] = {
      {"closed early", 1000, 2500, Md5Of(full.left(2500)), 0, 1000},
      {"other digest", 2500, 2500, Md5Of(full.left(2499)), 0, 2500},
      {"uppercase digest", 2500, 2500,
       QByteArray::fromStdString(Md5Of(full.left(2500))).toUpper().toStdString(), 0, 2500},
      {"empty digest, nothing sent", 0, 2500, "", 0, 0},
      {"more than announced, digest of all", 3000, 2500, Md5Of(full), 0, 2500},
      {"more than announced, digest of the announced", 3000, 2500, Md5Of(full.left(2500)), 1, 2500},
      {"empty file", 0, 0, Md5Of(QByteArray()), 1, 0},
  };
  // n numbers the cases, so WaitResult(++n) waits for this case's result among all earlier ones.
  int n = 0;
  for (const TCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::string name = "case" + std::to_string(n) + ".mp3";
    auto t = Make(Request(name, tc.announced, tc.md5, "c" + std::to_string(n)));
    ASSERT_GT(t->ListenPort(), 0);
    {
      // The client is closed when this block ends; closing after sending is part of each case.
      TDataClient c(t->ListenPort());
      c.Send(full.left(tc.sent));
    }
    auto r = WaitResult(++n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.Value, tc.result);
    // A file that succeeded is in the agent's folder; one that failed stays in the transmitting
    // folder with its received bytes.
    const QString where = tc.result ? Rec() + "agent1" + QDir::separator() : Transmitting();
    const QString path = where + QString::fromStdString(name);
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(ReadAll(path), full.left(tc.stored));
  }
  const QString log = LogText();
  // Five cases in the table end with result 0, and each logs this line once.
  EXPECT_EQ(log.count("TFileTransfer RecvError Request send File."), 5);
  EXPECT_TRUE(log.contains("len=0"));
}

TEST_F(FileTransfer, ASecondFileOfTheSameNameGetsACounter) {
  const QByteArray a = Bytes(1500, 'a'), b = Bytes(1700, 'b');
  // The first stays in the transmitting folder (cut short), so the second takes name(0) there and
  // keeps that name in the record folder.
  auto first = Make(Request("same.mp3", 1500, Md5Of(a)));
  // Only 10 of the 1500 announced bytes are sent, so the first upload fails and its file keeps the
  // plain name in the transmitting folder.
  TDataClient(first->ListenPort()).Send(a.left(10));
  ASSERT_TRUE(WaitResult(1));
  EXPECT_TRUE(QFileInfo::exists(Transmitting() + "same.mp3"));

  auto second = Make(Request("same.mp3", 1700, Md5Of(b)));
  TDataClient(second->ListenPort()).Send(b);
  auto r = WaitResult(2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 1);
  // The answer repeats the name the client sent, while the stored file carries the counter.
  EXPECT_EQ(FieldBytes(r->record.FileName), "same.mp3");
  const QString agent = Rec() + "agent1" + QDir::separator();
  EXPECT_EQ(ReadAll(agent + "same(0).mp3"), b);

  // A name free in the transmitting folder but taken in the record folder gets its counter there.
  auto third = Make(Request("other.mp3", 1500, Md5Of(a)));
  TDataClient(third->ListenPort()).Send(a);
  ASSERT_TRUE(WaitResult(3));
  auto fourth = Make(Request("other.mp3", 1700, Md5Of(b)));
  TDataClient(fourth->ListenPort()).Send(b);
  ASSERT_TRUE(WaitResult(4));
  EXPECT_EQ(ReadAll(agent + "other.mp3"), a);
  EXPECT_EQ(ReadAll(agent + "other(0).mp3"), b);
}

// CleanFileName keeps only what follows the last '/' or '\'. It yields an empty name for dot
// names, an empty input, a trailing separator, a control character or a 300-character name.
// Non-ASCII names pass unchanged.
TEST_F(FileTransfer, FileNamesKeepTheirLastComponentAndUnsafeNamesAreRefused) {
  const struct {
    QString sent, kept;
  } names[] = {
      {"..\\..\\x.mp3", "x.mp3"},
      {"../../x.mp3", "x.mp3"},
      {"C:\\a\\..\\b.mp3", "b.mp3"},
      {"rec.mp3", "rec.mp3"},
      {"录音.mp3", "录音.mp3"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"a\\..", ""},
      {"dir/", ""},
      {"a\x01z.mp3", ""},
      {QString(300, 'n'), ""},
  };
  for (const auto& n : names) EXPECT_EQ(TFileTransfer::CleanFileName(n.sent), n.kept) << n.sent.toStdString();

  // An agent name is refused when it is empty, is a dot name, or contains a slash, backslash,
  // colon or tab; a space is allowed.
  for (const char* agent : {"", ".", "..", "a/b", "a\\b", "c:d", "x\ty"})
    EXPECT_FALSE(TFileTransfer::IsCleanComponent(QString::fromUtf8(agent))) << agent;
  EXPECT_TRUE(TFileTransfer::IsCleanComponent("agent 1"));

  // A refused request opens no port and gets no answer.
  int answers = 0;
  auto none =
      TFileTransfer::Begin(pool.Context().get_executor(), "agent1", asio::ip::make_address("127.0.0.1"),
                           Request("..", 10, ""), [&](const TSendFileAnswer&) { ++answers; }, {});
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(answers, 0);
  EXPECT_TRUE(LogText().contains("File name refused: .."));
}

TEST_F(FileTransfer, AnAgentNameThatCannotBeAFolderIsFiledUnderASafeOne) {
  // Both layouts are run in one test, so results and filed are cleared to make WaitResult(1) and
  // filed[0] refer to this iteration's upload.
  for (const bool createDir : {true, false}) {
    SCOPED_TRACE(createDir);
    config->SetCreateDir(createDir);
    results.clear();
    filed.clear();
    const QByteArray data = Bytes(700, createDir ? 'k' : 'p');
    const std::string file = createDir ? "in.mp3" : "flat.mp3";
    auto t = TFileTransfer::Create(pool.Context().get_executor(), "../x", asio::ip::make_address("127.0.0.1"),
                                   Request(file, 700, Md5Of(data)), Hooks(), {});
    ASSERT_GT(t->ListenPort(), 0);
    t->Start();
    TDataClient(t->ListenPort()).Send(data);
    auto r = WaitResult();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->record.Value, 1);
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].user, "../x");  // the call keeps the real account name
    // On disk, the folder is the name AgentFolderName gives for "../x", not "../x" itself. Without
    // agent folders, the file goes straight into the record folder.
    const QString folder = createDir ? Rec() + TUtils::AgentFolderName("../x") + QDir::separator() : Rec();
    EXPECT_EQ(filed[0].path, folder + QString::fromStdString(file));
    EXPECT_EQ(ReadAll(filed[0].path), data);
  }
  // Resolved naively, "../x" from the record folder would be a folder named x in the temporary
  // root; its absence shows nothing was created there.
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/x"));
}

TEST_F(FileTransfer, HostileNameEndsInsideTheRecordFolder) {
  const QByteArray data = Bytes(100);
  auto t = Make(Request("..\\..\\evil.mp3", 100, Md5Of(data)));
  TDataClient(t->ListenPort()).Send(data);
  auto r = WaitResult();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 1);
  EXPECT_EQ(FieldBytes(r->record.FileName), "..\\..\\evil.mp3");  // as the client sent it
  // Only the last component is kept, so the file lands in the agent folder.
  // "rec/agent1/../../evil.mp3" would have resolved to the temporary root, which the next check
  // rules out.
  EXPECT_EQ(ReadAll(Rec() + "agent1" + QDir::separator() + "evil.mp3"), data);
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/evil.mp3"));
}

TEST_F(FileTransfer, OnlyTheAgentsOwnAddressIsTakenAsTheUpload) {
  const QByteArray data = Bytes(2000);
  auto t = Make(Request("peer.mp3", 2000, Md5Of(data)), {}, "127.0.0.2");
  {
    TDataClient stranger(t->ListenPort(), "127.0.0.1");
    EXPECT_TRUE(stranger.ClosedByServer());
  }
  TDataClient agent(t->ListenPort(), "127.0.0.2");
  agent.Send(data);
  auto r = WaitResult();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 1);
  // The stranger's connection produced no result; only the agent's upload did.
  EXPECT_EQ(results.size(), 1u);
  EXPECT_TRUE(LogText().contains("Upload connection from 127.0.0.1 refused."));
  // Only the accepted connection is logged as a client, so the refused one was not treated as an
  // upload.
  EXPECT_EQ(LogText().count("FileSend Client IP:"), 1);
}

TEST_F(FileTransfer, WaitsEndWithResultZero) {
  // Both waits are cut to 200 ms so the two time-outs happen quickly.
  TFileTransferSettings s;
  s.AcceptTimeout = 200ms;
  s.ReceiveTimeout = 200ms;
  auto never = Make(Request("never.mp3", 100, Md5Of(Bytes(100))), s);
  auto r = WaitResult(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 0);
  EXPECT_TRUE(LogText().contains("FileServer Accept Error: 110"));
  // The port is closed once the wait ended.
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  asio::error_code ec;
  // The connect fails because the listener closed when the accept wait ended.
  probe.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(never->ListenPort())}, ec);
  EXPECT_TRUE(ec);

  auto stalls = Make(Request("stall.mp3", 100, Md5Of(Bytes(100))), s);
  TDataClient c(stalls->ListenPort());
  // 40 of the 100 announced bytes are sent and the socket is left open, so only the receive
  // time-out can end this upload.
  c.Send(Bytes(40));
  r = WaitResult(2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 0);
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(ReadAll(Transmitting() + "stall.mp3"), Bytes(40));
  EXPECT_TRUE(LogText().contains("RecvFile Timeout"));
}

// Result 1 lets the client delete its copy, so a recording that is not filed and linked is
// answered 0: the client keeps it and sends it again.
TEST_F(FileTransfer, FilingFailuresAnswerZeroAndKeepTheFile) {
  const QByteArray data = Bytes(500);
  // The agent's folder cannot be made: the move fails, the call is not linked.
  QFile blocker(Rec() + "agent1");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto t = Make(Request("nomove.mp3", 500, Md5Of(data)));
  TDataClient(t->ListenPort()).Send(data);
  auto r = WaitResult(1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 0);
  EXPECT_TRUE(filed.empty());
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(ReadAll(Transmitting() + "nomove.mp3"), data);
  EXPECT_TRUE(LogText().contains("Move File Err:"));
  EXPECT_TRUE(LogText().contains("Insert Call DB Error"));

  // The database refuses: the file is filed, nobody is told the call was stored.
  config->SetCreateDir(false);
  // RecordCall returns false here. It is still called once, CallStored is not called, the answer
  // is 0, and the file stays where it was filed.
  auto u = Make(Request("nodb.mp3", 500, Md5Of(data)), {}, "127.0.0.1", false);
  TDataClient(u->ListenPort()).Send(data);
  r = WaitResult(2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 0);
  EXPECT_EQ(filed.size(), 1u);
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(ReadAll(Rec() + "nodb.mp3"), data);
}

TEST_F(FileTransfer, AFileThatCannotBeCreatedIsAnsweredZero) {
  // A file where the transmitting folder should be.
  QFile blocker(Rec() + "transmitting");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto t = Make(Request("x.mp3", 10, Md5Of(Bytes(10))));
  // The client connects and sends nothing; result 0 comes from the failed file creation, not from
  // missing data.
  TDataClient c(t->ListenPort());
  auto r = WaitResult();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.Value, 0);
  EXPECT_TRUE(LogText().contains("Create Recv File Error:"));
}

TEST_F(FileTransfer, ManyUploadsAtOnceAllArriveAndNothingIsLeftBehind) {
  constexpr int kCount = 40;
  std::vector<QByteArray> data;
  std::vector<std::shared_ptr<TFileTransfer>> transfers;
  // All 40 share the name "same.mp3" but differ in size and seed. All are created and listening
  // before any client connects, so their receiving and filing overlap.
  for (int i = 0; i < kCount; ++i) {
    data.push_back(Bytes(20000 + i * 997, static_cast<char>('A' + i % 26)));
    transfers.push_back(Make(Request("same.mp3", data[i].size(), Md5Of(data[i]), "c" + std::to_string(i))));
  }
  std::vector<std::thread> clients;
  for (int i = 0; i < kCount; ++i)
    clients.emplace_back([&, i] { TDataClient(transfers[i]->ListenPort()).Send(data[i], 3000); });
  for (auto& c : clients) c.join();
  // Dropping the test's references shows that running transfers do not depend on them.
  transfers.clear();
  ASSERT_TRUE(WaitResult(kCount));
  for (const TOutcome& o : results) EXPECT_EQ(o.record.Value, 1) << FieldBytes(o.record.CallId);
  // Equal names never overwrite each other: every upload's bytes are in a file of their own.
  ASSERT_EQ(filed.size(), static_cast<std::size_t>(kCount));
  for (const TFiled& f : filed) {
    // The call id is "c" followed by the index, so mid(1) finds the bytes this file must hold.
    const int i = f.callId.mid(1).toInt();
    EXPECT_EQ(ReadAll(f.path), data[i]) << f.path.toStdString();
  }
  EXPECT_TRUE(WaitNoTransfers());
}
}  // namespace

// The record folder changes on one thread while uploads are received and filed on others: every
// upload lands whole in one of the two folders. (Run under ThreadSanitizer to see the race is gone.)
TEST_F(FileTransfer, TheRecordFolderChangesWhileUploadsAreFiled) {
  // The changer alternates the record path between this folder and the usual one. chopped(1) drops
  // Rec()'s trailing separator so the path has the same form SetUp set.
  const QString other = QDir::toNativeSeparators(dir.path() + "/rec2");
  QDir().mkpath(other);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done; ++i) config->SetRecordPath(i % 2 ? Rec().chopped(1) : other);
  });
  constexpr int kUploads = 12;
  std::vector<QByteArray> sent;
  std::vector<std::thread> clients;
  for (int i = 0; i < kUploads; ++i) {
    sent.push_back(Bytes(3000 + i, char('a' + i)));
    auto t = Make(Request("race" + std::to_string(i) + ".mp3", sent[i].size(), Md5Of(sent[i]),
                          "call-" + std::to_string(i)));
    ASSERT_GT(t->ListenPort(), 0);
    clients.emplace_back([port = t->ListenPort(), data = sent[i]] { TDataClient(port).Send(data, 512); });
  }
  for (auto& c : clients) c.join();
  // The outcome is stored, not asserted here, so the changer keeps running through all filing. It
  // is then stopped and joined before an ASSERT can return, because destroying a joinable
  // std::thread calls std::terminate.
  const bool all = WaitResult(kUploads).has_value();
  done = true;
  changer.join();
  ASSERT_TRUE(all);
  // The hooks may still be called from pool threads, so results and filed are read under their
  // lock.
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(filed.size(), std::size_t(kUploads));
  for (const auto& r : results) EXPECT_EQ(r.record.Value, 1);
  for (const auto& f : filed) {
    EXPECT_TRUE(f.path.startsWith(Rec()) || f.path.startsWith(other + QDir::separator())) << f.path.toStdString();
    // The call id is "call-" followed by the index; mid(5) recovers the index.
    const int i = f.callId.mid(5).toInt();
    EXPECT_EQ(ReadAll(f.path), sent[i]) << f.path.toStdString();
  }
}

// Shutdown with one filing under way, two waiting and one upload still receiving: the running one
// finishes, the waiting ones are dropped with their recordings kept in the transmitting folder, the
// one receiving keeps what it got; nothing hangs.
TEST_F(FileTransfer, ShutdownDropsFilingNotBegunAndKeepsTheBytesInTheTransmittingFolder) {
  // With one filing worker, a's RecordCall holds the only worker, so b and c queue behind it.
  auto filing = std::make_shared<TFilingPool>(1);
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  TFileTransfer::THooks hooks = Hooks();
  // This hook reports that filing has begun, then blocks until the test releases it, keeping a's
  // filing under way during shutdown.
  hooks.RecordCall = [&](const QString&, const QString&, const QString&) {
    std::unique_lock<std::mutex> g(m);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    return true;
  };
  TFileTransferSettings settings;
  settings.Filing = filing;
  auto start = [&](const std::string& name, const QByteArray& data) {
    auto t = TFileTransfer::Create(pool.Context().get_executor(), "agent1", asio::ip::make_address("127.0.0.1"),
                                   Request(name, data.size(), Md5Of(data)), hooks, settings);
    t->Start();
    return t->ListenPort();
  };
  const QByteArray a = Bytes(1000, 'a'), b = Bytes(1100, 'b'), c = Bytes(1200, 'c'), d = Bytes(1300, 'd');
  TDataClient(start("a.mp3", a)).Send(a);
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return entered; }));
  }
  TDataClient(start("b.mp3", b)).Send(b);
  TDataClient(start("c.mp3", c)).Send(c);
  // Only 600 of d's 1300 bytes are sent and the connection stays open, so d is still receiving at
  // shutdown.
  TDataClient partial(start("d.mp3", d));
  partial.Send(d.left(600));
  const auto whole = [&](const QString& name, qint64 size) { return QFileInfo(Transmitting() + name).size() == size; };
  const auto until = std::chrono::steady_clock::now() + 10s;
  // This waits until b and c are whole and d has 600 bytes in the transmitting folder. It also
  // waits for three finished receives (a, b and c), so b and c are queued for filing before
  // shutdown.
  while (!(whole("b.mp3", b.size()) && whole("c.mp3", c.size()) && whole("d.mp3", 600) &&
           LogText().count("RecvFile Finished.") == 3) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(LogText().count("RecvFile Finished."), 3);

  // Shutdown runs on its own thread because it waits for a's blocked filing. The hook is released
  // only once Closing() is true, so b and c are dropped instead of run.
  std::thread stopper([&] { filing->Shutdown(); });
  while (!filing->Closing()) std::this_thread::sleep_for(1ms);
  {
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  // a's answer was filed before the end; it reaches its connection once the network thread runs it.
  EXPECT_TRUE(WaitResult(1).has_value());
  // The network threads are stopped before the files are checked, so no handler is still writing.
  pool.Stop();

  EXPECT_EQ(ReadAll(Rec() + "agent1" + QDir::separator() + "a.mp3"), a);
  EXPECT_EQ(ReadAll(Transmitting() + "b.mp3"), b);
  EXPECT_EQ(ReadAll(Transmitting() + "c.mp3"), c);
  EXPECT_EQ(ReadAll(Transmitting() + "d.mp3"), d.left(600));
  // b and c are the two uploads dropped from the queue.
  EXPECT_EQ(LogText().count("Upload not filed, the server is closing"), 2);
  // Once the filing pool is shut down, it accepts no more work.
  EXPECT_FALSE(filing->Post([](bool) {}));
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(results.size(), 1u);  // a's result; b and c never got theirs
}
