// Sessions over loopback with the registry in this process: the events are recorded and handed to
// the registry's own subscriptions on the sending thread, as the hub would on the window thread.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "uClients.h"
#include "uConfig.h"
#include "EventsManager.h"
#include "uDataModule.h"
#include "uTcpServer.h"

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

using namespace std::chrono_literals;

namespace {
using TEvent = TEventText;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    Config = new TConfig(dir.filePath("Server_config.ini"), dir.path());
    Config->SetMp3Bit(24);
    Config->SetSampleRate(8000);
    TDataModule1::SetPasswordHashLimits(1, 8192);
    DataModule1 = new TDataModule1;
    ASSERT_TRUE(DataModule1->ConnectDatabase(dir.filePath("db.sqlite")));
    for (const char* name : {"alice", "bob", "carol", "n2345678901234567890123456789012", "john smith"}) {
      tUserInfoModel u;
      u.username = name;
      u.password = "pw";
      u.skypeid = QString(name) + ".skype";
      u.skypepassword = "sp";
      u.quitpassword = "qp";
      ASSERT_TRUE(DataModule1->AddUser(u));
    }
    registry = std::make_unique<TClientManager>(nullptr, 2);
    // Raw: events still come while the registry is being released.
    TClientManager* reg = registry.get();
    registry->Publisher = [this, reg](const TEventText& e) {
      {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(e);
      }
      changed.notify_all();
      if (e.Code == evAgentLogout) {
        const auto parts = EventTexts::SplitAgentLogout(e.Text);
        reg->OnAgentLogout(parts.First, parts.Rest);
      }
      if (e.Code == evAgentAlive) reg->OnAgentAlive(e.Text);
    };
    server = std::make_unique<TTcpServer>(io.Context());
    server->AddBinding("127.0.0.1", 0);
    server->OnConnect = [this](asio::ip::tcp::socket s) { registry->OnConnect(std::move(s)); };
    ASSERT_TRUE(server->Activate());
    port = server->Bindings().at(0).Port;
  }

  void TearDown() override {
    registry.reset();
    server.reset();
    io.Stop();
    delete DataModule1;
    DataModule1 = nullptr;
    delete Config;
    Config = nullptr;
  }

  std::unique_ptr<TAgentClient> Connect() {
    auto c = std::make_unique<TAgentClient>();
    EXPECT_TRUE(c->Connect("127.0.0.1", port)) << c->Error();
    return c;
  }
  std::unique_ptr<TAgentClient> LoggedIn(const std::string& user) {
    auto c = Connect();
    auto a = c->Login(user, "pw");
    EXPECT_TRUE(a && a->Result == 0) << user;
    return c;
  }
  bool WaitEvents(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, timeout, [&] { return events.size() >= n; });
  }
  std::vector<TEvent> Events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  template <class F>
  static bool WaitFor(F cond, std::chrono::milliseconds timeout = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  QTemporaryDir dir;
  TIoPool io{2};
  std::unique_ptr<TTcpServer> server;
  std::unique_ptr<TClientManager> registry;
  int port = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<TEvent> events;
};
}  // namespace

TEST_F(SessionTest, LoginAnswersCarryTheSettingsAndCountFromOne) {
  auto c = Connect();
  // Wrong password: the name as sent, result 2, settings but no compression and no credentials.
  auto bad = c->Login("alice", "nope");
  ASSERT_TRUE(bad);
  EXPECT_EQ(FieldBytes(bad->UserName), "alice");
  EXPECT_EQ(bad->Result, 2);
  EXPECT_EQ(bad->Compress, 0);
  EXPECT_EQ(bad->Mp3Bit, 24);
  EXPECT_EQ(bad->SampleRate, 8000);
  EXPECT_EQ(FieldBytes(bad->SkypeId), "");
  EXPECT_EQ(FieldBytes(bad->QuitPassword), "");

  ASSERT_TRUE(c->SendLogin("alice", "pw"));
  auto msg = c->ReceiveCommand(CMD_LOGINANSWER);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->Block.Sequence, 2);  // the failed answer was 1
  EXPECT_EQ(msg->Block.Length, 300);
  const auto ok = msg->As<TLoginAnswer>();
  EXPECT_EQ(ok.Result, 0);
  EXPECT_EQ(ok.Compress, 1);
  EXPECT_EQ(FieldBytes(ok.SkypeId), "alice.skype");
  EXPECT_EQ(FieldBytes(ok.SkypePassword), "sp");
  EXPECT_EQ(FieldBytes(ok.QuitPassword), "qp");
  ASSERT_TRUE(WaitEvents(1));
  EXPECT_EQ(Events().at(0).Code, evAgentLogin);
  EXPECT_EQ(Events().at(0).Text, "alice");

  // A 32-byte name without terminator comes back in the same 32 bytes.
  auto full = LoggedIn("n2345678901234567890123456789012");
  auto c2 = Connect();
  auto a = c2->Login(std::string(32, 'z'), "pw");
  ASSERT_TRUE(a);
  EXPECT_EQ(FieldBytes(a->UserName), std::string(32, 'z'));
}

TEST_F(SessionTest, WrongPasswordsBeyondTheFifthAreAnsweredWithoutACheck) {
  auto attacker = Connect();
  auto carol = LoggedIn("carol");
  const auto before = TDataModule1::PasswordChecks();
  for (int i = 0; i < 20; ++i) {
    auto a = attacker->Login("alice", "wrong");
    ASSERT_TRUE(a) << i;
    EXPECT_EQ(a->Result, 2) << i;
    // The attempts and the agent's own messages interleave; hers are handled in between.
    TCallRecord r = MakeCallRecord("flood-" + std::to_string(i), "carol", "x", 46000.1, 46000.2, 5, false);
    ASSERT_TRUE(carol->SendCallRecord(r));
  }
  EXPECT_EQ(TDataModule1::PasswordChecks() - before, 5u);
  EXPECT_TRUE(WaitFor([] { return DataModule1->CallExists("flood-19"); }));
  // Alice, for now, not even with her password; the others behind the same address are not held.
  auto a = attacker->Login("alice", "pw");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Result, 2);
  auto bob = LoggedIn("bob");
}

TEST_F(SessionTest, BadBlocksAreSkippedAndTheConnectionStays) {
  auto c = LoggedIn("alice");
  ASSERT_TRUE(WaitEvents(1));
  ASSERT_TRUE(c->SendRaw(CMD_HEARTBEAT, nullptr, 0));  // length 0: next block read
  THeartbeatRecord hb = ZeroRecord<THeartbeatRecord>();
  SetFieldBytes(hb.UserName, "alice");
  ASSERT_TRUE(c->Send(15, hb));  // not a command
  ASSERT_TRUE(c->Send(99, hb));
  ASSERT_TRUE(c->SendHeartbeat("alice"));
  ASSERT_TRUE(WaitEvents(2));
  EXPECT_EQ(Events().at(1).Code, evAgentAlive);
  EXPECT_EQ(Events().size(), 2u);

  // A length past 64 KiB ends the connection: evSessionClosed then evAgentLogout with the connection id.
  const uint32_t id = registry->FindClientByName("alice")->ConnectionId();
  ASSERT_TRUE(c->SendRaw(CMD_HEARTBEAT, nullptr, 0, 65537));
  EXPECT_TRUE(c->WaitClosed());
  ASSERT_TRUE(WaitEvents(4));
  EXPECT_EQ(Events().at(2).Code, evSessionClosed);
  EXPECT_EQ(Events().at(3).Code, evAgentLogout);
  EXPECT_EQ(Events().at(3).Text, "alice " + QString::number(id));
  EXPECT_TRUE(WaitFor([&] { return registry->Count() == 0; }));
}

TEST_F(SessionTest, SecondLoginKicksTheFirstConnection) {
  auto first = LoggedIn("alice");
  ASSERT_TRUE(WaitEvents(1));  // the login event follows the answer; let it land first
  auto second = LoggedIn("alice");
  auto kick = first->ReceiveCommand(CMD_KICK);
  ASSERT_TRUE(kick);
  EXPECT_EQ(kick->As<TKickRecord>().Reason, 1);
  EXPECT_EQ(FieldBytes(kick->As<TKickRecord>().UserName), "alice");
  EXPECT_TRUE(first->WaitClosed());
  ASSERT_TRUE(WaitEvents(3));
  const auto ev = Events();
  EXPECT_EQ(ev[1].Code, evSessionClosed);
  EXPECT_EQ(ev[2].Code, evAgentLogin);
  EXPECT_EQ(registry->Count(), 1u);
  EXPECT_TRUE(registry->FindClientByName("alice")->LoggedIn);

  // Logging in again on the same connection, then as another agent, removes nothing.
  ASSERT_TRUE(second->Login("alice", "pw"));
  ASSERT_TRUE(second->Login("bob", "pw"));
  EXPECT_EQ(registry->Count(), 1u);
  EXPECT_EQ(registry->FindClientByName("bob")->UserName(), "bob");
  EXPECT_EQ(registry->FindClientByName("alice"), nullptr);
}

TEST_F(SessionTest, AReconnectWithTheSamePasswordIsAnsweredWithoutACheckAndInOrder) {
  auto first = LoggedIn("alice");
  const auto before = TDataModule1::PasswordChecks();
  // The login and a call record right behind it: the record needs the login, so it must be handled
  // after it even though the login is answered without a trip to the password threads.
  auto second = Connect();
  ASSERT_TRUE(second->SendLogin("alice", "pw"));
  ASSERT_TRUE(second->SendCallRecord(MakeCallRecord("after-reconnect", "alice", "x", 46000.1, 46000.2, 5, false)));
  auto answer = second->ReceiveCommand(CMD_LOGINANSWER);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->As<TLoginAnswer>().Result, 0);
  EXPECT_TRUE(WaitFor([] { return DataModule1->CallExists("after-reconnect"); }));
  EXPECT_EQ(TDataModule1::PasswordChecks(), before);
  EXPECT_TRUE(first->WaitClosed()) << "the account moved to the new connection";

  // Another password is checked, and refused, as ever.
  auto third = Connect();
  auto refused = third->Login("alice", "other");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Result, 2);
  EXPECT_EQ(TDataModule1::PasswordChecks(), before + 1);
}

TEST_F(SessionTest, StatusAndCallRecordsNeedTheSessionsOwnLogin) {
  auto anon = Connect();
  ASSERT_TRUE(anon->SendStatus("alice", "echo123", 2));
  ASSERT_TRUE(anon->SendCallRecord(MakeCallRecord("c-0", "alice", "p", 45000, 45000.1, 10, false)));
  auto c = LoggedIn("alice");
  ASSERT_TRUE(c->SendCallRecord(MakeCallRecord("c-1", "bob", "p", 45000, 45000.1, 10, false)));  // not hers
  ASSERT_TRUE(c->SendStatus("bob", "echo123", 2));                                               // not hers
  ASSERT_TRUE(c->SendStatus("alice", "echo123", 2));
  ASSERT_TRUE(c->SendStatus("alice", "", 1));
  const TCallRecord rec = MakeCallRecord("c-2", "alice", "echo123", 45000.25, 45000.5, 0, false);
  ASSERT_TRUE(c->SendCallRecord(rec));
  ASSERT_TRUE(c->SendCallRecord(rec));  // stored once
  // Only 100 bytes: the dates and talk time read as zero.
  const TCallRecord shortRec = MakeCallRecord("c-3", "alice", "x", 45000.25, 45000.5, 99, true);
  ASSERT_TRUE(c->SendRaw(CMD_CALLRECORD, &shortRec, 100));
  // Recording failed (any non-zero byte): isupload 2. A start date with no text form: not stored.
  TCallRecord failed = MakeCallRecord("c-4", "alice", "y", 45000.25, 45000.5, 95, true);
  failed.RecordFailed = 7;
  ASSERT_TRUE(c->SendCallRecord(failed));
  ASSERT_TRUE(c->SendCallRecord(MakeCallRecord("c-5", "alice", "z", std::nan(""), 45000.5, 5, false)));
  ASSERT_TRUE(WaitEvents(6));
  ASSERT_FALSE(WaitEvents(7, 300ms));
  const auto ev = Events();
  EXPECT_EQ(ev[0].Code, evAgentLogin);
  EXPECT_EQ(ev[1].Code, evCallStatus);
  EXPECT_EQ(ev[1].Text, "2 alice echo123");
  EXPECT_EQ(ev[2].Text, "1 alice ");
  EXPECT_EQ(ev[3].Code, evCallStored);
  EXPECT_EQ(ev[4].Code, evCallStored);
  EXPECT_EQ(registry->FindClientByName("alice")->Status, 1);

  EXPECT_FALSE(DataModule1->CallExists("c-0"));
  EXPECT_FALSE(DataModule1->CallExists("c-1"));
  std::optional<tUserInfoModel> alice;
  ASSERT_TRUE(DataModule1->FindUser("alice", alice) && alice);
  EXPECT_EQ(alice->calltimes, 3);
  EXPECT_EQ(alice->callfaildtimes, 2);  // talk time 0 twice (the short record reads 0 too)
  EXPECT_EQ(alice->callduration, 95);
  EXPECT_FALSE(DataModule1->CallExists("c-5"));
  TDataFilter f;
  tCallList calls;
  DataModule1->QueryCalls(calls, f);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) {
    // The short record's recording-failed byte was cut off too.
    EXPECT_EQ(call.isupload, call.partnerskypeid == "y" ? 2 : 0);
    EXPECT_EQ(call.username, "alice");
    EXPECT_EQ(call.skypeid, "") << "a call record carries no Skype ID of the agent";
    EXPECT_EQ(call.callstartdate, call.partnerskypeid == "x" ? 0.0 : 45000.25);
  }
}

TEST_F(SessionTest, ConfigGoesToLoggedInSessionsOnlyAndLogoutEndsTheSession) {
  auto a = LoggedIn("alice");
  auto b = LoggedIn("bob");
  auto anon = Connect();
  ASSERT_TRUE(WaitFor([&] { return registry->Count() == 3; }));
  Config->SetCompress(false);
  registry->NotifyConfigUpdate();
  for (auto* c : {a.get(), b.get()}) {
    auto msg = c->ReceiveCommand(CMD_CONFIG);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->Block.Sequence, 2);
    EXPECT_EQ(msg->As<TConfigRecord>().Compress, 0);
    EXPECT_EQ(msg->As<TConfigRecord>().SampleRate, 8000);
  }
  EXPECT_FALSE(anon->Receive(300ms));

  const uint32_t id = registry->FindClientByName("bob")->ConnectionId();
  ASSERT_TRUE(b->SendLogout("bob"));
  EXPECT_TRUE(b->WaitClosed());
  ASSERT_TRUE(WaitEvents(4));
  EXPECT_EQ(Events()[2].Code, evAgentLogout);
  EXPECT_EQ(Events()[2].Text, "bob " + QString::number(id));
  EXPECT_EQ(Events()[3].Code, evSessionClosed);
  EXPECT_EQ(registry->Count(), 2u);

  // A dropped connection: evSessionClosed then evAgentLogout.
  a->Close();
  ASSERT_TRUE(WaitEvents(6));
  EXPECT_EQ(Events()[4].Code, evSessionClosed);
  EXPECT_EQ(Events()[4].Text, "alice");
  EXPECT_EQ(Events()[5].Code, evAgentLogout);
}

// An account name may hold a blank: its logout still names the session, and the session ends.
TEST_F(SessionTest, AnAccountNameWithABlankLogsOutAndItsSessionEnds) {
  auto c = LoggedIn("john smith");
  ASSERT_TRUE(WaitEvents(1));
  const uint32_t id = registry->FindClientByName("john smith")->ConnectionId();
  ASSERT_TRUE(c->SendLogout("john smith"));
  EXPECT_TRUE(c->WaitClosed());
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(Events()[1].Code, evAgentLogout);
  EXPECT_EQ(Events()[1].Text, "john smith " + QString::number(id));
  EXPECT_EQ(Events()[2].Code, evSessionClosed);
  EXPECT_EQ(Events()[2].Text, "john smith");
  EXPECT_EQ(registry->Count(), 0u);
}

// Connections arrive faster than their logins are read; a cap on silent connections per address must
// not cut a crowd behind one address whose logins are all on their way.
TEST_F(SessionTest, ManyConnectionsFromOneAddressThatLogInAreNeverCutByTheSilentCap) {
  registry->Limits.MaxSilentPerAddress = 4;
  std::vector<std::unique_ptr<TAgentClient>> agents;
  for (int i = 0; i < 40; ++i) agents.push_back(Connect());
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(agents[i]->SendLogin("nobody" + std::to_string(i), "pw"));
  for (int i = 0; i < 40; ++i) {
    const auto answer = agents[i]->ReceiveCommand(CMD_LOGINANSWER, 20s);
    ASSERT_TRUE(answer) << "connection " << i << " was cut";
    EXPECT_EQ(answer->As<TLoginAnswer>().Result, 2);
  }
  EXPECT_EQ(registry->Count(), 40u);
}

TEST_F(SessionTest, ReleasingTheRegistryWithAThousandAgentsIsQuick) {
  registry->Limits.MaxSilentPerAddress = 0;  // a thousand connections from one address, none speaking
  asio::io_context client;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  for (int i = 0; i < 1000; ++i) {
    sockets.push_back(std::make_unique<asio::ip::tcp::socket>(client));
    sockets.back()->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  ASSERT_TRUE(WaitFor([&] { return registry->Count() == 1000; }, 10000ms));
  const auto t0 = std::chrono::steady_clock::now();
  registry.reset();  // joins the handler pool
  server->Deactivate();
  io.Stop();  // joins the network pool
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // Every connection was closed by the server.
  char byte;
  asio::error_code ec;
  for (auto& s : sockets) {
    s->read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec) << "still open";
  }
}

TEST_F(SessionTest, HeartbeatAndLogoutSpeakOnlyForTheSessionsOwnAccount) {
  auto alice = LoggedIn("alice");
  ASSERT_TRUE(WaitEvents(1));
  auto bob = LoggedIn("bob");
  ASSERT_TRUE(WaitEvents(2));
  auto anon = Connect();
  ASSERT_TRUE(WaitFor([&] { return registry->Count() == 3; }));
  const TClientPtr bobSession = registry->FindClientByName("bob");
  const uint32_t bobId = bobSession->ConnectionId();

  // Another agent's name keeps nobody alive, but the sender's own session still counts as active.
  bobSession->LastActive = 0;
  ASSERT_TRUE(bob->SendHeartbeat("alice"));
  ASSERT_TRUE(bob->SendHeartbeat("bob"));
  ASSERT_TRUE(WaitEvents(3));
  EXPECT_EQ(Events()[2].Code, evAgentAlive);
  EXPECT_EQ(Events()[2].Text, "bob");
  EXPECT_NE(bobSession->LastActive, 0.0);

  // A stranger's logout ends only the stranger, under no agent's name.
  ASSERT_TRUE(anon->SendHeartbeat("alice"));
  ASSERT_TRUE(anon->SendLogout("alice"));
  EXPECT_TRUE(anon->WaitClosed());
  ASSERT_TRUE(WaitEvents(5));
  EXPECT_EQ(Events()[3].Code, evAgentLogout);
  EXPECT_TRUE(Events()[3].Text.startsWith(' ')) << Events()[3].Text.toStdString();
  EXPECT_EQ(Events()[4].Code, evSessionClosed);
  EXPECT_EQ(Events()[4].Text, "");

  // Bob naming alice logs bob out, as bob.
  ASSERT_TRUE(bob->SendLogout("alice"));
  EXPECT_TRUE(bob->WaitClosed());
  ASSERT_TRUE(WaitEvents(7));
  EXPECT_EQ(Events()[5].Code, evAgentLogout);
  EXPECT_EQ(Events()[5].Text, "bob " + QString::number(bobId));
  EXPECT_EQ(Events()[6].Code, evSessionClosed);
  EXPECT_EQ(Events()[6].Text, "bob");

  // Alice was never touched.
  ASSERT_TRUE(alice->SendHeartbeat("alice"));
  ASSERT_TRUE(WaitEvents(8));
  EXPECT_EQ(Events()[7].Code, evAgentAlive);
  EXPECT_EQ(Events()[7].Text, "alice");
  EXPECT_EQ(registry->Count(), 1u);
  EXPECT_TRUE(registry->FindClientByName("alice")->LoggedIn);
}

// One clock: a test that fixes "now" finds the call a session stored among today's calls, and the
// session's login and activity stamps come from the same clock.
TEST_F(SessionTest, AFixedClockStampsTheSessionAndItsStoredCallsAsToday) {
  const double fixed = 47000.5;  // 2028-09-04 12:00, far from the real today
  TAppClock::Set([fixed] { return fixed; });
  struct TRestore {
    ~TRestore() { TAppClock::Set({}); }
  } restore;
  auto c = LoggedIn("alice");
  ASSERT_TRUE(c->SendCallRecord(MakeCallRecord("today-1", "alice", "p", fixed - 0.01, fixed, 30, false)));
  ASSERT_TRUE(WaitFor([&] { return DataModule1->CallExists("today-1"); }));
  tCallList today;
  EXPECT_EQ(DataModule1->LoadTodayCalls(today), 1);
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].createdate, fixed);
  const TClientPtr session = registry->FindClientByName("alice");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->LoginTime.load(), fixed);
  EXPECT_EQ(session->LastActive.load(), fixed);

  TAppClock::Set({});
  EXPECT_NEAR(NowOleDate(), TAppClock::SystemNow(), 1.0 / 86400 * 5);
}

TEST(HandlerGate, LoggedInAgentsWorkGoesFirstAndTheRestStillGetsTurns) {
  asio::thread_pool pool(1);
  auto gate = std::make_shared<THandlerGate>(&pool);
  std::mutex lock;
  std::condition_variable cv;
  bool open = false, held = false;
  std::vector<std::string> order;
  // Hold the only thread while the queue fills, as a crowd of logins would.
  ASSERT_TRUE(gate->Post([&] {
    std::unique_lock<std::mutex> g(lock);
    held = true;
    cv.notify_all();
    cv.wait(g, [&] { return open; });
  }));
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return held; }));
  }
  auto note = [&](std::string what) {
    return [&order, &lock, what] {
      std::lock_guard<std::mutex> g(lock);
      order.push_back(what);
    };
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(gate->Post(note("login" + std::to_string(i))));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(gate->Post(note("agent" + std::to_string(i)), true));
  {
    std::lock_guard<std::mutex> g(lock);
    open = true;
  }
  cv.notify_all();
  pool.join();
  const std::vector<std::string> expected{"agent0", "agent1", "agent2", "agent3", "agent4", "agent5", "agent6",
                                          "login0", "agent7", "agent8", "agent9", "login1", "login2"};
  EXPECT_EQ(order, expected);
  gate->Close();
  EXPECT_FALSE(gate->Post([] {}));
}
