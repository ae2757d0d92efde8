// Recording uploads against the real program under hostile conditions: crowds of equal names from
// several agents at once, trickling and stalling data connections, strangers on the upload port,
// requests from sessions without a login, code-page and refused names, and an agent that moves to
// another connection while its file is on the way.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "AgentUpload.h"
#include "Recordings.h"
#include "ServerProcess.h"
#include "uDataModule.h"
#include "uRecordManager.h"
#include "utils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {
const std::string kHost = "127.0.0.1";

std::string Gbk(const QString& text) {
  QStringEncoder enc("GBK");
  return QByteArray(enc.encode(text)).toStdString();
}

TUploadRequest Req(const std::string& user, const std::string& name, const std::string& data,
                   const std::string& callId) {
  return {user, callId, name, Md5Hex(data), static_cast<uint32_t>(data.size())};
}

// A data connection under the test's control: from any loopback address, bytes when told,
// half-closed when told, and a deadline-bound wait for the server to close it.
class TDataConnection {
 public:
  bool Open(int port, const std::string& from = "127.0.0.1") {
    asio::error_code ec;
    s_.open(asio::ip::tcp::v4(), ec);
    if (!ec) s_.bind({asio::ip::make_address(from), 0}, ec);
    if (!ec) s_.connect({asio::ip::make_address(kHost), static_cast<unsigned short>(port)}, ec);
    return !ec;
  }
  bool Send(const std::string& bytes) {
    asio::error_code ec;
    asio::write(s_, asio::buffer(bytes), ec);
    return !ec;
  }
  void ShutdownSend() {
    asio::error_code ec;
    s_.shutdown(asio::socket_base::shutdown_send, ec);
  }
  // True once the server has closed its end (end of file or a reset) within `limit`.
  bool WaitClosedByServer(std::chrono::milliseconds limit) {
    bool closed = false;
    std::function<void()> next = [&] {
      s_.async_read_some(asio::buffer(sink_), [&](const asio::error_code& ec, std::size_t) {
        if (ec) {
          closed = ec != asio::error::operation_aborted;
          return;
        }
        next();
      });
    };
    next();
    io_.restart();
    io_.run_for(limit);
    if (!closed) {
      asio::error_code ec;
      s_.cancel(ec);
      io_.restart();
      io_.run();
    }
    return closed;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket s_{io_};
  char sink_[512];
};

class UploadHostile : public ::testing::Test {
 protected:
  // The program with agent1..agentN and any further accounts, all with password pw.
  void StartServer(int agents, const QByteArray& ini = QByteArray(), QStringList others = {}) {
    TDataModule1::SetPasswordHashLimits(1, 8192);
    for (int i = 1; i <= agents; ++i) others.prepend(QString("agent%1").arg(i));
    AddAccounts(server, others);
    server.WriteIni(ini);
    ASSERT_TRUE(server.Start(false)) << server.StdErr().toStdString();
  }

  std::unique_ptr<TAgentClient> Agent(const std::string& user) {
    auto c = std::make_unique<TAgentClient>();
    EXPECT_TRUE(c->Connect(kHost, server.Port()));
    auto a = c->Login(user, "pw");
    EXPECT_TRUE(a && a->Result == 0);
    return c;
  }

  // Request and answer; the port, 0 when no answer came.
  static int Ask(TAgentClient& agent, const TUploadRequest& r) {
    if (!agent.Send(CMD_SENDFILE, MakeSendFileRequest(r))) return 0;
    const auto answer = agent.ReceiveCommand(CMD_FILEANSWER, 5s);
    return answer ? answer->As<TSendFileAnswer>().Value : 0;
  }

  tCallList Calls(const QString& user) {
    TDataModule1 db;
    tCallList calls;
    if (db.ConnectDatabase(server.DatabasePath())) {
      TDataFilter f;
      f.UserName = user;
      db.QueryCalls(calls, f);
    }
    return calls;
  }

  QString Rec() const { return server.DefaultRecordPath() + "/"; }
  QString AgentFolder(const QString& user = "agent1") const { return Rec() + user + "/"; }
  QString Transmitting() const { return Rec() + "transmitting/"; }
  QString LogText() const { return QString::fromUtf8(ReadAll(server.DocumentsPath() + "/ZelkServer.log")); }
  bool LogHas(const QString& text, int times = 1, int limitMs = 10000) const {
    return TServerProcess::WaitFor([&] { return LogText().count(text) >= times; }, limitMs);
  }

  TServerProcess server;
};

TEST_F(UploadHostile, ManyAgentsUploadingTheSameNameAtOnceLoseNoFile) {
  constexpr int kAgents = 3, kEach = 4;
  StartServer(kAgents);
  std::vector<std::unique_ptr<TAgentClient>> agents;
  std::map<std::string, std::string> data;  // call id -> bytes
  std::map<int, std::string> byTalk;        // talk time -> call id
  std::vector<std::pair<int, std::string>> ports;
  for (int a = 1; a <= kAgents; ++a) {
    const std::string user = "agent" + std::to_string(a);
    agents.push_back(Agent(user));
    // All requests first, then all answers: the transfers wait side by side.
    for (int i = 0; i < kEach; ++i) {
      const std::string id = user + "-" + std::to_string(i);
      const int talk = 10 * a + i;
      data[id] = Recording(3000 + 500 * i + a, static_cast<char>('a' + a * kEach + i), talk);
      byTalk[talk] = id;
      ASSERT_TRUE(
          agents.back()->Send(CMD_SENDFILE, MakeSendFileRequest(Req(user, "same.mp3", data[id], id))));
    }
    for (int i = 0; i < kEach; ++i) {
      const auto answer = agents.back()->ReceiveCommand(CMD_FILEANSWER, 5s);
      ASSERT_TRUE(answer);
      const auto& r = answer->As<TSendFileAnswer>();
      ports.emplace_back(r.Value, FieldBytes(r.CallId));
    }
  }
  std::vector<std::thread> senders;
  std::vector<std::string> errors(ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i)
    senders.emplace_back(
        [&, i] { SendUploadData(kHost, ports[i].first, data.at(ports[i].second), errors[i], {}, 700); });
  for (auto& t : senders) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");

  for (int a = 1; a <= kAgents; ++a) {
    const QString user = QString("agent%1").arg(a);
    std::set<std::string> answered;
    for (int i = 0; i < kEach; ++i) {
      const auto result = agents[a - 1]->ReceiveCommand(CMD_FILERESULT, 15s);
      ASSERT_TRUE(result) << user.toStdString();
      EXPECT_EQ(result->As<TSendFileResult>().Value, 1);
      answered.insert(FieldBytes(result->As<TSendFileResult>().CallId));
    }
    EXPECT_EQ(answered.size(), std::size_t(kEach));
    // Every upload's bytes in a file of their own under the unique-name rule (the name taken in the
    // transmitting folder, numbered again if needed), linked to its call.
    const QStringList files = QDir(AgentFolder(user)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), kEach);
    for (const QString& f : files)
      EXPECT_TRUE(QRegularExpression(R"(^same(\(\d+\))*\.mp3$)").match(f).hasMatch()) << f.toStdString();
    const tCallList calls = Calls(user);
    ASSERT_EQ(calls.size(), std::size_t(kEach));
    for (const tCallModel& c : calls) {
      EXPECT_EQ(c.isupload, 1);
      // The rows carry no call id when listed; each recording's talk time tells them apart.
      ASSERT_TRUE(byTalk.count(c.callduration)) << c.callduration;
      EXPECT_EQ(Md5Hex(ReadAll(c.recordfilename)), Md5Hex(data.at(byTalk.at(c.callduration))))
          << c.recordfilename.toStdString();
      EXPECT_TRUE(c.recordfilename.startsWith(AgentFolder(user))) << c.recordfilename.toStdString();
    }
  }
  EXPECT_TRUE(QDir(Transmitting()).entryList(QDir::Files).isEmpty());
}

TEST_F(UploadHostile, TricklingDataKeepsTheUploadAliveAndAStalledOneEndsWithZero) {
  StartServer(1, "UPLOADTIMEOUT=1\r\n");  // seconds, in [SERVER]
  auto agent = Agent("agent1");
  const std::string slow = Recording(600, 'k'), stalled = Recording(600, 'm');
  const int slowPort = Ask(*agent, Req("agent1", "slow.mp3", slow, "slow"));
  const int stallPort = Ask(*agent, Req("agent1", "stall.mp3", stalled, "stall"));
  ASSERT_GT(slowPort, 0);
  ASSERT_GT(stallPort, 0);

  TDataConnection stalling;
  ASSERT_TRUE(stalling.Open(stallPort));
  ASSERT_TRUE(stalling.Send(stalled.substr(0, 300)));
  // Twelve pieces 150 ms apart: longer in all than the wait, never a gap as long as it.
  TDataConnection trickle;
  ASSERT_TRUE(trickle.Open(slowPort));
  for (std::size_t at = 0; at < slow.size(); at += 50) {
    ASSERT_TRUE(trickle.Send(slow.substr(at, 50)));
    std::this_thread::sleep_for(150ms);  // the trickle's pace, not a wait for the server
  }

  std::map<std::string, int> results;
  for (int i = 0; i < 2; ++i) {
    const auto r = agent->ReceiveCommand(CMD_FILERESULT, 10s);
    ASSERT_TRUE(r);
    results[FieldBytes(r->As<TSendFileResult>().CallId)] = r->As<TSendFileResult>().Value;
  }
  EXPECT_EQ(results, (std::map<std::string, int>{{"slow", 1}, {"stall", 0}}));
  EXPECT_EQ(ReadAll(AgentFolder() + "slow.mp3"), slow);
  EXPECT_TRUE(stalling.WaitClosedByServer(5s));
  EXPECT_EQ(ReadAll(Transmitting() + "stall.mp3"), stalled.substr(0, 300));
  EXPECT_TRUE(LogText().contains("len=0 110"));
}

TEST_F(UploadHostile, StrangersOnTheUploadPortAreTurnedAwayAndTheAgentsBytesAreTaken) {
  StartServer(1);
  auto agent = Agent("agent1");
  const std::string data = Recording(5000);
  const int port = Ask(*agent, Req("agent1", "mine.mp3", data, "mine"));
  ASSERT_GT(port, 0);
  // Two strangers come first and hold on, one of them pushing bytes.
  TDataConnection quiet, pushy;
  ASSERT_TRUE(quiet.Open(port, "127.0.0.2"));
  ASSERT_TRUE(pushy.Open(port, "127.0.0.2"));
  pushy.Send(Recording(5000, 'x'));
  EXPECT_TRUE(quiet.WaitClosedByServer(5s));
  EXPECT_TRUE(pushy.WaitClosedByServer(5s));
  ASSERT_TRUE(LogHas("127.0.0.2 refused.", 2));

  TDataConnection mine;
  ASSERT_TRUE(mine.Open(port));
  ASSERT_TRUE(mine.Send(data));
  const auto result = agent->ReceiveCommand(CMD_FILERESULT, 10s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->As<TSendFileResult>().Value, 1);
  EXPECT_EQ(ReadAll(AgentFolder() + "mine.mp3"), data);
  EXPECT_TRUE(LogText().contains("FileSend Client IP: 127.0.0.1 connected."));
  EXPECT_FALSE(LogText().contains("FileSend Client IP: 127.0.0.2"));
  // Only one data connection is ever taken: the port is gone.
  TDataConnection late;
  EXPECT_FALSE(late.Open(port));
}

TEST_F(UploadHostile, RequestsFromSessionsWithoutALoginAreNotAnswered) {
  StartServer(1);
  const std::string data = Recording(1000);
  // Never logged in.
  TAgentClient anon;
  ASSERT_TRUE(anon.Connect(kHost, server.Port()));
  ASSERT_TRUE(anon.Send(CMD_SENDFILE, MakeSendFileRequest(Req("agent1", "anon.mp3", data, "anon"))));
  // Logged in, then a failed login on the same connection.
  auto lapsed = Agent("agent1");
  const auto failed = lapsed->Login("agent1", "wrong");
  ASSERT_TRUE(failed && failed->Result == 2);
  ASSERT_TRUE(lapsed->Send(CMD_SENDFILE, MakeSendFileRequest(Req("agent1", "lapsed.mp3", data, "lapsed"))));
  ASSERT_TRUE(LogHas("Refused, not logged in: command 17", 2));

  // Once logged in, the next request is answered, and it is the first answer the session sees.
  const auto login = anon.Login("agent1", "pw");
  ASSERT_TRUE(login && login->Result == 0);
  ASSERT_TRUE(anon.Send(CMD_SENDFILE, MakeSendFileRequest(Req("agent1", "late.mp3", data, "late"))));
  const auto answer = anon.ReceiveCommand(CMD_FILEANSWER, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(FieldBytes(answer->As<TSendFileAnswer>().CallId), "late");
  EXPECT_FALSE(LogText().contains("anon.mp3"));
  EXPECT_FALSE(LogText().contains("lapsed.mp3"));
}

TEST_F(UploadHostile, CodePageNamesAreFiledAsTheirCharactersAndEchoedAsTheirBytes) {
  StartServer(1);
  auto agent = Agent("agent1");
  // 乗 is 0x81 0x5C in the code page: its second byte is a backslash that must not cut the name.
  const struct {
    QString sent, stored;
  } names[] = {{"录音文件.mp3", "录音文件.mp3"}, {"D:\\目录\\乗客.mp3", "乗客.mp3"}, {"乗.mp3", "乗.mp3"}};
  int n = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name.sent.toStdString());
    const std::string data = Recording(2000 + n), wire = Gbk(name.sent), id = "cn-" + std::to_string(++n);
    ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("agent1", wire, data, id))));
    const auto answer = agent->ReceiveCommand(CMD_FILEANSWER, 5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(FieldBytes(answer->As<TSendFileAnswer>().FileName), wire);
    std::string error;
    ASSERT_TRUE(SendUploadData(kHost, answer->As<TSendFileAnswer>().Value, data, error)) << error;
    const auto result = agent->ReceiveCommand(CMD_FILERESULT, 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->As<TSendFileResult>().Value, 1);
    EXPECT_EQ(FieldBytes(result->As<TSendFileResult>().FileName), wire);
    EXPECT_EQ(ReadAll(AgentFolder() + name.stored), data);
  }
  std::set<QString> stored;
  for (const tCallModel& c : Calls("agent1")) stored.insert(QFileInfo(c.recordfilename).fileName());
  EXPECT_EQ(stored, (std::set<QString>{"录音文件.mp3", "乗客.mp3", "乗.mp3"}));
}

TEST_F(UploadHostile, RefusedNamesGetNoAnswerAndLeaveNoFile) {
  StartServer(1);
  auto agent = Agent("agent1");
  const std::string data = Recording(800);
  const std::string refused[] = {"",
                                 ".",
                                 "..",
                                 "a\\..",
                                 "x/.",
                                 "dir\\",
                                 "dir/",
                                 "C:",
                                 "D:\\rec\\",
                                 "bad\x01.mp3",
                                 "tab\tname.mp3",
                                 "del\x7f.mp3",
                                 "new\nline",
                                 std::string(246, 'n') + ".mp3"};
  int n = 0;
  for (const std::string& name : refused)
    ASSERT_TRUE(agent->Send(CMD_SENDFILE,
                            MakeSendFileRequest(Req("agent1", name, data, "r-" + std::to_string(++n)))));
  ASSERT_TRUE(agent->Send(CMD_SENDFILE, MakeSendFileRequest(Req("agent1", "after.mp3", data, "after"))));
  const auto answer = agent->ReceiveCommand(CMD_FILEANSWER, 5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(FieldBytes(answer->As<TSendFileAnswer>().CallId), "after");
  EXPECT_EQ(LogText().count("File name refused:"), static_cast<int>(std::size(refused)));
  EXPECT_EQ(LogText().count("File Server Listened PORT:"), 1);
  const QStringList everything =
      QDir(Rec()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QString& e : everything) EXPECT_TRUE(e == "transmitting" || e == "agent1") << e.toStdString();
  EXPECT_TRUE(QDir(Transmitting()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST_F(UploadHostile, TheResultGoesToTheSessionTheAgentHasWhenTheFileIsDone) {
  StartServer(1);
  auto first = Agent("agent1");
  const std::string data = Recording(9000);
  // Fields filled to their width, no terminators: echoed byte for byte.
  TUploadRequest r = Req("agent1", "..\\sub\\moved.mp3", data, "0123456789abcdef0123456789abcdef0123");
  ASSERT_EQ(r.CallId.size(), 36u);
  ASSERT_TRUE(first->Send(CMD_SENDFILE, MakeSendFileRequest(r)));
  const auto answer = first->ReceiveCommand(CMD_FILEANSWER, 5s);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Block.Length, 328);
  const auto& a = answer->As<TSendFileAnswer>();
  EXPECT_EQ(std::string(a.CallId, 36), r.CallId);
  EXPECT_EQ(FieldBytes(a.FileName), r.Name);  // as received, not as filed
  EXPECT_EQ(std::string(a.Md5, 32), r.Md5);
  EXPECT_GT(a.Value, 0);
  EXPECT_LE(a.Value, 65535);

  TDataConnection data1;
  ASSERT_TRUE(data1.Open(a.Value));
  ASSERT_TRUE(data1.Send(data.substr(0, 4000)));
  // The agent logs in again elsewhere: the first connection is kicked and goes.
  auto second = Agent("agent1");
  const auto kick = first->ReceiveCommand(CMD_KICK, 5s);
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->As<TKickRecord>().Reason, 1);
  ASSERT_TRUE(data1.Send(data.substr(4000)));

  const auto result = second->ReceiveCommand(CMD_FILERESULT, 10s);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->Block.Length, 328);
  const auto& res = result->As<TSendFileResult>();
  EXPECT_EQ(std::string(res.CallId, 36), r.CallId);
  EXPECT_EQ(FieldBytes(res.FileName), r.Name);
  EXPECT_EQ(std::string(res.Md5, 32), r.Md5);
  EXPECT_EQ(res.Value, 1);
  EXPECT_EQ(ReadAll(AgentFolder() + "moved.mp3"), data);
  // Nothing for the old connection, which the server has closed.
  while (auto m = first->Receive(2s)) EXPECT_NE(m->Block.Command, CMD_FILERESULT);
  EXPECT_TRUE(first->Closed());
}

TEST_F(UploadHostile, WhatArrivesAgainstWhatWasAnnounced) {
  StartServer(1);
  auto agent = Agent("agent1");
  const std::string full = Recording(3000);
  const struct {
    const char* what;
    std::string sent;
    uint32_t announced;
    std::string md5;
    bool halfClose;
    int result;
    std::string filed;  // bytes filed under the agent's folder; empty: the file stays in transmitting
  } cases[] = {
      {"exactly, then half-closed", full, 3000, Md5Hex(full), true, 1, full},
      {"more than announced", full + std::string(5000, 'z'), 3000, Md5Hex(full), false, 1, full},
      {"more than announced, digest of all", full + "zz", 3000, Md5Hex(full + "zz"), false, 0, ""},
      {"fewer, then half-closed", full.substr(0, 1200), 3000, Md5Hex(full), true, 0, ""},
      {"nothing for an empty file", "", 0, Md5Hex(""), true, 1, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "size" + std::to_string(++n) + ".mp3";
    const int port = Ask(*agent, {"agent1", "sz-" + std::to_string(n), name, c.md5, c.announced});
    ASSERT_GT(port, 0);
    TDataConnection conn;
    ASSERT_TRUE(conn.Open(port));
    conn.Send(c.sent);  // the server may stop reading at the announced size
    if (c.halfClose) conn.ShutdownSend();
    EXPECT_TRUE(conn.WaitClosedByServer(10s));
    const auto result = agent->ReceiveCommand(CMD_FILERESULT, 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->As<TSendFileResult>().Value, c.result);
    if (c.result == 1)
      EXPECT_EQ(ReadAll(AgentFolder() + QString::fromStdString(name)), c.filed);
    else
      EXPECT_EQ(ReadAll(Transmitting() + QString::fromStdString(name)),
                c.sent.substr(0, std::min<std::size_t>(c.sent.size(), c.announced)));
  }
  EXPECT_TRUE(QFileInfo::exists(AgentFolder() + "size5.mp3"));
}
// Account names that cannot be a folder as they stand still get every recording filed, inside the
// record folder, with agent folders (CREATEDIR=1) and without (0).
class UploadAgentNames : public UploadHostile, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadAgentNames, EveryAccountsRecordingIsFiledInsideTheRecordFolder) {
  const bool createDir = GetParam();
  const QStringList names{"DOMAIN\\user", "sip:bob", "..", "ctl\x01name"};
  StartServer(0, createDir ? "[RECORDCONFIG]\r\nCREATEDIR=1\r\n" : "[RECORDCONFIG]\r\nCREATEDIR=0\r\n",
              names);
  const QString rec = QFileInfo(Rec()).canonicalFilePath();
  int n = 0;
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const std::string user = name.toStdString(), file = "named" + std::to_string(++n) + ".mp3";
    auto agent = Agent(user);
    const std::string data = Recording(1500 + n);
    const TUploadOutcome out =
        ::Upload(*agent, kHost, Req(user, file, data, "nm-" + std::to_string(n)), data);
    ASSERT_GT(out.Port, 0) << out.Error;
    ASSERT_EQ(out.Result, 1) << out.Error;

    const tCallList calls = Calls(name);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].isupload, 1);
    const QFileInfo filed(calls[0].recordfilename);
    EXPECT_EQ(filed.fileName(), QString::fromStdString(file));
    EXPECT_EQ(ReadAll(filed.filePath()), data);
    // Directly in the record folder, or in a folder of the agent's own one level below it.
    const QString parent = filed.canonicalPath();
    if (createDir) {
      EXPECT_EQ(QFileInfo(parent).canonicalPath(), rec);
      EXPECT_EQ(QFileInfo(parent).fileName(), TUtils::AgentFolderName(name));
    } else {
      EXPECT_EQ(parent, rec);
    }
  }
  // Four accounts, four folders of their own (besides transmitting), or none at all.
  const QStringList folders = QDir(Rec()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_EQ(folders.size(), createDir ? 5 : 1) << folders.join(", ").toStdString();
  EXPECT_TRUE(QDir(Transmitting()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(CreateDir, UploadAgentNames, ::testing::Bool());
}  // namespace
