// Recording uploads against the real program: request, port, data connection, filing, call row,
// result; and the ways an upload goes wrong.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "AgentUpload.h"
#include "Recordings.h"
#include "ServerProcess.h"
#include "uDataModule.h"
#include "uRecordManager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {
const std::string kHost = "127.0.0.1";

// Builds an agent1 request whose digest and announced size come from `data`. Tests that need a
// mismatch overwrite `Md5` afterwards or send other bytes than the ones given here.
TUploadRequest Req(const std::string& name, const std::string& data, const std::string& callId) {
  return {"agent1", callId, name, Md5Hex(data), static_cast<uint32_t>(data.size())};
}

// Each test gets its own `TServerProcess`. Its paths are usable before `StartServer`: the
// permission test creates the record folder and the database before the program starts.
class Upload : public ::testing::Test {
 protected:
  // The program with agent1 (password pw) and the given INI lines.
  void StartServer(const QByteArray& ini = QByteArray()) {
    TDataModule1::SetPasswordHashLimits(1, 8192);
    AddAccounts(server, {"agent1"});
    server.WriteIni(ini);
    // A fatal assertion inside this void helper only leaves `StartServer`. The calling test
    // carries on and fails at its next step instead of stopping here.
    ASSERT_TRUE(server.Start(false)) << server.StdErr().toStdString();
  }

  // `Agent` uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function.
  // The client is returned even when the login failed. A login `Result` of 0 is acceptance; the
  // tests see 2 for a wrong password.
  std::unique_ptr<TAgentClient> Agent() {
    auto c = std::make_unique<TAgentClient>();
    EXPECT_TRUE(c->Connect(kHost, server.Port()));
    auto a = c->Login("agent1", "pw");
    EXPECT_TRUE(a && a->Result == 0);
    return c;
  }

  // The call rows of agent1, read from the program's database while it runs.
  tCallList Calls() {
    // `Calls` opens a second connection to the database the running program writes. If that
    // connection fails, the list stays empty. The rows are filtered by user name only.
    TDataModule1 db;
    tCallList calls;
    if (db.ConnectDatabase(server.DatabasePath())) {
      TDataFilter f;
      f.UserName = "agent1";
      db.QueryCalls(calls, f);
    }
    return calls;
  }

  // The folder paths end with a slash so file names can be appended directly. Transmitting is
  // where bytes sit until an upload is filed.
  QString Rec() const { return server.DefaultRecordPath() + "/"; }
  QString AgentFolder() const { return Rec() + "agent1/"; }
  QString Transmitting() const { return Rec() + "transmitting/"; }
  // `LogText` reads the whole log again on every call. Counts taken from it cover every entry
  // since the program started, not just the latest test step.
  QString LogText() const { return QString::fromUtf8(ReadAll(server.DocumentsPath() + "/ZelkServer.log")); }

  TServerProcess server;
};

TEST_F(Upload, RecordingIsFiledUnderTheAgentsFolderLinkedToItsCallAndAnsweredOne) {
  StartServer();
  auto agent = Agent();
  ASSERT_TRUE(
      agent->SendCallRecord(MakeCallRecord("call-1", "agent1", "echo123", 46000.25, 46000.26, 30, false)));
  const std::string data = Recording(2500);
  // `::Upload` is qualified because, inside a test derived from the fixture `Upload`, the bare
  // name finds the fixture class instead of the free function.
  const TUploadOutcome out = ::Upload(*agent, kHost, Req("rec.mp3", data, "call-1"), data);
  // A port above 0 means the request was answered with a data port. A `Result` of 1 means the
  // recording was filed.
  ASSERT_GT(out.Port, 0) << out.Error;
  ASSERT_EQ(out.Result, 1) << out.Error;

  EXPECT_EQ(ReadAll(AgentFolder() + "rec.mp3"), data);
  // After a successful filing nothing is left behind in transmitting.
  EXPECT_TRUE(QDir(Transmitting()).isEmpty());
  const tCallList calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].isupload, 1);
  EXPECT_EQ(QFileInfo(calls[0].recordfilename).canonicalFilePath(),
            QFileInfo(AgentFolder() + "rec.mp3").canonicalFilePath());
  EXPECT_EQ(calls[0].callduration, 30);  // the call record's, not the block's
}

TEST_F(Upload, WithoutAgentFoldersTheRecordingLandsInTheRecordFolder) {
  // This INI text, with CRLF line ends, turns agent folders off. No call record is sent for
  // call-2, yet one row appears.
  StartServer("[RECORDCONFIG]\r\nCREATEDIR=0\r\n");
  auto agent = Agent();
  const std::string data = Recording(5000);
  const TUploadOutcome out = ::Upload(*agent, kHost, Req("flat.mp3", data, "call-2"), data);
  ASSERT_EQ(out.Result, 1) << out.Error;
  EXPECT_EQ(ReadAll(Rec() + "flat.mp3"), data);
  EXPECT_FALSE(QFileInfo::exists(AgentFolder()));
  const tCallList calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(QFileInfo(calls[0].recordfilename).fileName(), "flat.mp3");
}

// The three failures are a short transfer, a digest of other bytes, and the right digest written
// in upper case. The last one is also answered 0.
TEST_F(Upload, FailedUploadsAreAnsweredZeroAndLeaveTheirBytesInTheTransmittingFolder) {
  StartServer();
  auto agent = Agent();
  const std::string data = Recording(2500);
  std::string upper = Md5Hex(data);
  // `std::toupper` gets an `unsigned char` because passing a negative `char` to it is undefined.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    const char* name;
    std::string md5;
    std::string sent;
  } cases[] = {
      {"early.mp3", Md5Hex(data), data.substr(0, 1000)},
      {"otherdigest.mp3", Md5Hex(data.substr(1)), data},
      {"upper.mp3", upper, data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call id gets an `f-` prefix so that each case has its own id.
    TUploadRequest r = Req(c.name, data, std::string("f-") + c.name);
    r.Md5 = c.md5;
    const TUploadOutcome out = ::Upload(*agent, kHost, r, c.sent);
    EXPECT_EQ(out.Result, 0) << out.Error;
    // Whatever arrived stays in transmitting under the requested name, including the 1000 bytes of
    // `early.mp3`.
    EXPECT_EQ(ReadAll(Transmitting() + c.name), c.sent);
  }
  EXPECT_TRUE(Calls().empty());
  // Exactly one receive-error line is expected per failed case, so three in all.
  EXPECT_EQ(LogText().count("TFileTransfer RecvError Request send File."), 3);
}

TEST_F(Upload, ASecondFileOfTheSameNameIsNumbered) {
  StartServer();
  auto agent = Agent();
  // The two recordings differ in their arguments, so the files' bytes differ. That lets the checks
  // tell which upload landed under which name.
  const std::string first = Recording(3000, 'a', 10, "p1"), second = Recording(3000, 'k', 20, "p2");
  ASSERT_EQ(::Upload(*agent, kHost, Req("same.mp3", first, "s-1"), first).Result, 1);
  ASSERT_EQ(::Upload(*agent, kHost, Req("same.mp3", second, "s-2"), second).Result, 1);
  EXPECT_EQ(ReadAll(AgentFolder() + "same.mp3"), first);
  // The first file keeps its name. The second gets "(0)" before the extension.
  EXPECT_EQ(ReadAll(AgentFolder() + "same(0).mp3"), second);
  EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(Upload, AgentGoneDuringTheUploadStillFilesTheRecordingWithoutAResult) {
  StartServer();
  auto agent = Agent();
  // No call record was sent either: the row is made from the recording's info block.
  const std::string data = Recording(40000, 'a', 77, "partner9");
  // The request is sent by hand so the agent can close its connection between getting the answer
  // and sending the data.
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("gone.mp3", data, "g-1"))));
  const auto answer = agent->ReceiveCommand(CMD_FILEANSWER);
  ASSERT_TRUE(answer);
  agent->Close();
  // The session goes as soon as the server sees the connection end.
  ASSERT_TRUE(TServerProcess::WaitFor([&] { return LogText().contains("ON Disconnect:"); }, 5000));
  std::string error;
  // The answer's `Value` is the data port, which still takes the bytes after the agent has left.
  ASSERT_TRUE(SendUploadData(kHost, answer->As<TSendFileAnswer>().Value, data, error)) << error;

  ASSERT_TRUE(
      TServerProcess::WaitFor([&] { return LogText().contains("TFileTransfer Terminated."); }, 10000));
  EXPECT_EQ(ReadAll(AgentFolder() + "gone.mp3"), data);
  const tCallList calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].isupload, 1);
  // "partner9" and 77 are the values given to `Recording` above, read back from the info block.
  EXPECT_EQ(calls[0].partnerskypeid, "partner9");
  EXPECT_EQ(calls[0].callduration, 77);
  EXPECT_FALSE(LogText().contains("Notify Client Resend file:")) << "no session to tell";
}

TEST_F(Upload, HostileNamesEndInsideTheRecordFolderAndDotDotIsRefused) {
  StartServer();
  auto agent = Agent();
  const struct {
    const char* sent;
    const char* stored;
  } names[] = {{"..\\..\\x.mp3", "x.mp3"}, {"../../x.mp3", "x(0).mp3"}, {"C:\\a\\..\\b.mp3", "b.mp3"}};
  int n = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name.sent);
    // Sizes are 1000, 1001 and 1002 because `n` is read here before the increment below, which
    // makes the ids h-1, h-2 and h-3.
    const std::string data = Recording(1000 + n);
    const TUploadOutcome out =
        ::Upload(*agent, kHost, Req(name.sent, data, "h-" + std::to_string(++n)), data);
    ASSERT_EQ(out.Result, 1) << out.Error;
    EXPECT_EQ(ReadAll(AgentFolder() + name.stored), data);
  }
  // None of the reduced names may appear in the folders above the record folder.
  for (const QString& outside : {server.DocumentsPath() + "/x.mp3", server.HomePath() + "/x.mp3",
                                 server.Root() + "/x.mp3", server.Root() + "/b.mp3"})
    EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();

  // ".." gets no answer: the next answer on the connection is the next request's.
  const std::string data = Recording(500);
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("..", data, "h-dots"))));
  // Both requests go out before anything is read. The first answer received shows that ".." was
  // skipped, not merely delayed.
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("after.mp3", data, "h-after"))));
  const auto answer = agent->ReceiveCommand(CMD_FILEANSWER);
  ASSERT_TRUE(answer);
  EXPECT_EQ(FieldBytes(answer->As<TSendFileAnswer>().FileName), "after.mp3");
}

TEST_F(Upload, ADataConnectionFromAnotherAddressIsNotTakenAsTheUpload) {
  StartServer();
  auto agent = Agent();
  const std::string data = Recording(3000), other = Recording(3000, 'q', 1, "x");
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("peer.mp3", data, "p-1"))));
  const auto answer = agent->ReceiveCommand(CMD_FILEANSWER);
  ASSERT_TRUE(answer);
  const int port = answer->As<TSendFileAnswer>().Value;
  std::string error;
  SendUploadData(kHost, port, other, error, "127.0.0.2");  // turned away, whatever the write says
  ASSERT_TRUE(TServerProcess::WaitFor([&] { return LogText().contains("127.0.0.2 refused."); }, 5000));
  // The same port still takes the agent's own connection after refusing the stranger.
  ASSERT_TRUE(SendUploadData(kHost, port, data, error)) << error;
  const auto result = agent->ReceiveCommand(CMD_FILERESULT, 10s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->As<TSendFileResult>().Value, 1);
  EXPECT_EQ(ReadAll(AgentFolder() + "peer.mp3"), data);
}

TEST_F(Upload, NoDataConnectionWithinTheWaitIsAnsweredZero) {
  StartServer("UPLOADTIMEOUT=1\r\n");  // seconds, in [SERVER]
  auto agent = Agent();
  const std::string data = Recording(3000);
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("late.mp3", data, "t-1"))));
  ASSERT_TRUE(agent->ReceiveCommand(CMD_FILEANSWER));
  // The 10 s bound leaves ample room beyond the 1 s wait.
  const auto result = agent->ReceiveCommand(CMD_FILERESULT, 10s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->As<TSendFileResult>().Value, 0);
  EXPECT_EQ(FieldBytes(result->As<TSendFileResult>().FileName), "late.mp3");
  EXPECT_TRUE(LogText().contains("FileServer Accept Error: 110"));
}
TEST_F(Upload, TheLogNamesLoginsDisconnectsAndWhyAnUploadFailed) {
  StartServer("UPLOADTIMEOUT=1\r\n");
  {
    // The scope makes `wrong` go away after its logout. It tries a refused login and then an
    // accepted one on the same connection.
    TAgentClient wrong;
    ASSERT_TRUE(wrong.Connect(kHost, server.Port()));
    const auto refused = wrong.Login("agent1", "not-the-secret");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Result, 2);
    const auto accepted = wrong.Login("agent1", "pw");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Result, 0);
    ASSERT_TRUE(wrong.SendLogout("agent1"));
    // After the logout the server closes the connection.
    EXPECT_TRUE(wrong.WaitClosed());
  }
  auto agent = Agent();
  const std::string data = Recording(2500);
  TUploadRequest digest = Req("digest.mp3", data, "l-1");
  digest.Md5 = Md5Hex(data.substr(1));
  EXPECT_EQ(::Upload(*agent, kHost, digest, data).Result, 0);
  EXPECT_EQ(::Upload(*agent, kHost, Req("short.mp3", data, "l-2"), data.substr(0, 1000)).Result, 0);
  // No data connection follows, so after 1 s this request ends with 0 and a timeout line.
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("never.mp3", data, "l-3"))));
  ASSERT_TRUE(agent->ReceiveCommand(CMD_FILEANSWER));
  const auto late = agent->ReceiveCommand(CMD_FILERESULT, 10s);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->As<TSendFileResult>().Value, 0);
  agent->Close();
  ASSERT_TRUE(
      TServerProcess::WaitFor([&] { return LogText().contains("Agent disconnected: agent1"); }, 10000));
  // The program is stopped before the log is read, so "Server stopped." is already in it.
  ASSERT_TRUE(server.Stop());

  const QString log = LogText();
  for (const QString& line : {
           QString("Login refused: agent1 from 127.0.0.1"),
           QString("Login accepted: agent1 from 127.0.0.1"),
           QString("Upload failed: digest mismatch, announced %1, received %2; file digest.mp3 call l-1 "
                   "agent agent1")
               .arg(QString::fromStdString(Md5Hex(data.substr(1))), QString::fromStdString(Md5Hex(data))),
           QString(
               "Upload failed: short file, the connection ended after 1000 of 2500 bytes; file short.mp3"),
           QString("Upload failed: no data connection within 1 s; file never.mp3 call l-3 agent agent1"),
           QString("Agent logged out: agent1 from 127.0.0.1"),
           QString("Agent disconnected: agent1 from 127.0.0.1"),
           QString("Server stopped."),
           // The entries the log had before stay as they were.
           QString("ON Disconnect: 127.0.0.1"),
           QString("TFileTransfer RecvError Request send File."),
       })
    EXPECT_TRUE(log.contains(line)) << line.toStdString();
  // The wrong password must never be written to the log.
  EXPECT_FALSE(log.contains("not-the-secret"));
}
}  // namespace

namespace {
// The mask keeps only the nine owner, group and other bits. It drops Qt's User flags, so the
// comparisons see just those three classes.
constexpr QFileDevice::Permissions kModeBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
    QFileDevice::ExeOther;
QFileDevice::Permissions Mode(const QString& path) {
  return QFile(path).permissions() & kModeBits;
}
}  // namespace

TEST_F(Upload, WhatTheServerCreatesIsPrivateToItsUser) {
  StartServer();
  auto agent = Agent();
  const std::string data = Recording(2500);
  const TUploadOutcome out = ::Upload(*agent, kHost, Req("private.mp3", data, "call-p"), data);
  ASSERT_EQ(out.Result, 1) << out.Error;

  // Files are expected to be readable and writable by the owner only. Folders add the owner's
  // execute bit.
  const auto file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const auto folder = file | QFileDevice::ExeOwner;
  const QString db = server.DatabasePath();
  const struct {
    QString path;
    QFileDevice::Permissions mode;
  } cases[] = {
      {db, file},          {db + "-wal", file},         {db + "-shm", file},
      {server.DocumentsPath() + "/ZelkServer.log", file},
      {Rec(), folder},     {Transmitting(), folder},    {AgentFolder(), folder},
      {AgentFolder() + "private.mp3", file},
  };
  for (const auto& c : cases) {
    // Every path must exist first, so that a missing file is not reported as a wrong mode.
    ASSERT_TRUE(QFileInfo::exists(c.path)) << c.path.toStdString();
    EXPECT_EQ(Mode(c.path), c.mode) << c.path.toStdString() << " mode " << std::oct << int(Mode(c.path));
  }
}

TEST_F(Upload, AnExistingDatabaseOrRecordFolderOthersCanReadIsNamedAndLeftAsItIs) {
  const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
  // The record folder is made before the program starts, readable and searchable by everyone.
  ASSERT_TRUE(QDir().mkdir(Rec()));
  QFile(Rec()).setPermissions(open | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
  {
    // The scoped data module creates the database file and closes it before its permissions are
    // opened up.
    TDataModule1 db;
    ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
  }
  QFile(server.DatabasePath()).setPermissions(open);
  StartServer();
  // Waiting for "Started Server" ensures the start-up checks have already written their lines.
  ASSERT_TRUE(TServerProcess::WaitFor([&] { return LogText().contains("Started Server"); }, 5000));
  const QString log = LogText();
  EXPECT_EQ(log.count("The database can be read by other users; left as it is:"), 1) << log.toStdString();
  EXPECT_EQ(log.count("The record folder can be read by other users; left as it is:"), 1) << log.toStdString();
  // The warnings leave the modes as they were: the database stays as set, and the folder stays
  // readable by others.
  EXPECT_EQ(Mode(server.DatabasePath()), open);
  EXPECT_TRUE(Mode(Rec()) & QFileDevice::ReadOther);
}

TEST_F(Upload, OldUnfinishedFilesGoAtStartAndEachAgentKeepsAtMostItsBound) {
  ASSERT_TRUE(QDir().mkpath(Transmitting()));
  const struct {
    const char* name;
    int ageDays;
    bool kept;
  } leftovers[] = {{"old.mp3", 8, false}, {"week.mp3", 6, true}, {"new.mp3", 0, true}};
  for (const auto& l : leftovers) {
    QFile f(Transmitting() + l.name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("partial");
    f.flush();  // a later flush would stamp the file with the present time again
    // The ages 8, 6 and 0 days fall around the 7-day limit, so only `old.mp3` is removed at start.
    f.setFileTime(QDateTime::currentDateTime().addDays(-l.ageDays), QFileDevice::FileModificationTime);
  }
  // Each agent may keep at most two unfinished files.
  StartServer("PARTIALFILESPERAGENT=2\r\n");
  for (const auto& l : leftovers) EXPECT_EQ(QFileInfo::exists(Transmitting() + l.name), l.kept) << l.name;
  EXPECT_EQ(LogText().count("Removed unfinished upload older than 7 days:"), 1);

  // Three failed uploads of agent1: the oldest of his unfinished files goes, the others' stay.
  auto agent = Agent();
  const std::string data = Recording(2500);
  for (const char* name : {"f1.mp3", "f2.mp3", "f3.mp3"}) {
    TUploadRequest r = Req(name, data, std::string("c-") + name);
    // Each upload sends 1000 of the 2500 announced bytes, so it fails and leaves a partial file.
    // The third one puts agent1 over the bound.
    const TUploadOutcome out = ::Upload(*agent, kHost, r, data.substr(0, 1000));
    EXPECT_EQ(out.Result, 0) << out.Error;
  }
  // The removal is awaited because it can come after the result has already been answered.
  EXPECT_TRUE(TServerProcess::WaitFor([&] { return !QFileInfo::exists(Transmitting() + "f1.mp3"); }, 5000));
  // The leftovers the test placed itself stay, along with agent1's two newest files.
  for (const char* name : {"f2.mp3", "f3.mp3", "week.mp3", "new.mp3"})
    EXPECT_TRUE(QFileInfo::exists(Transmitting() + name)) << name;
  EXPECT_EQ(LogText().count("Removed unfinished upload of agent1 (more than 2 kept):"), 1) << LogText().toStdString();
}

TEST_F(Upload, BelowTheFreeSpaceFloorARequestIsAnsweredZero) {
  // A floor no disk reaches: every request is refused with a result 0 and a log line.
  StartServer("MINFREESPACEMB=2000000000\r\n");
  auto agent = Agent();
  const std::string data = Recording(2500);
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("full.mp3", data, "call-full"))));
  // The first reply is a result, not an answer with a port. The request is refused before any data
  // connection.
  auto msg = agent->ReceiveCommand(CMD_FILERESULT);
  ASSERT_TRUE(msg);
  const auto r = msg->As<TSendFileResult>();
  EXPECT_EQ(r.Value, 0);
  EXPECT_EQ(FieldBytes(r.FileName), "full.mp3");
  EXPECT_EQ(FieldBytes(r.CallId), "call-full");
  EXPECT_TRUE(LogText().contains("Upload refused, less than 2000000000 MB free on the record volume: agent1 full.mp3"))
      << LogText().toStdString();
  // A refused request leaves no partial file in transmitting.
  EXPECT_FALSE(QFileInfo::exists(Transmitting() + "full.mp3"));
}
