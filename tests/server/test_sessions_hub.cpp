// Sessions with the real event hub: heartbeats are handled on the window thread, the other commands
// on the handler pool, and a session's messages still reach the subscribers one at a time, in order.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "EventsManager.h"
#include "uClients.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uTcpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

TEST(SessionHubTest, HeartbeatsOnTheWindowThreadKeepTheSessionsOrder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TConfig config(dir.filePath("Server_config.ini"), dir.path());
  Config = &config;
  TDataModule1::SetPasswordHashLimits(1, 8192);
  TDataModule1 db;
  DataModule1 = &db;
  ASSERT_TRUE(db.ConnectDatabase(dir.filePath("db.sqlite")));
  tUserInfoModel u;
  u.username = "alice";
  u.password = "pw";
  ASSERT_TRUE(db.AddUser(u));

  TEventManager hub;
  QStringList seen;
  bool offWindowAlive = false;
  auto* source = new TEventSource("Test", &hub);
  source->OnAgentLogin = [&](TEventSource*, const QString& name) { seen << "login " + name; };
  source->OnAgentAlive = [&](TEventSource*, const QString& name) {
    offWindowAlive |= QThread::currentThread() != qApp->thread();
    seen << "alive " + name;
  };
  source->OnCallStatus = [&](TEventSource*, const QString& name, const QString&, int status) {
    seen << QString("status %1 %2").arg(name).arg(status);
  };
  source->OnCallStored = [&](TEventSource*, const QString& name) { seen << "stored " + name; };
  {
    TIoPool io{2};
    auto registry = std::make_unique<TClientManager>(&hub, 2);
    TTcpServer server(io.Context());
    server.AddBinding("127.0.0.1", 0);
    server.OnConnect = [&](asio::ip::tcp::socket s) { registry->OnConnect(std::move(s)); };
    ASSERT_TRUE(server.Activate());

    // The client sends from its own thread; this thread is the window thread and keeps its loop going.
    std::thread client([port = server.Bindings().at(0).Port] {
      TAgentClient c;
      if (!c.Connect("127.0.0.1", port) || !c.SendLogin("alice", "pw")) return;
      for (int round = 0; round < 3; ++round) {
        c.SendHeartbeat("alice");
        c.SendHeartbeat("alice");
        c.SendStatus("alice", "bob", static_cast<uint8_t>(round + 1));
        c.SendCallRecord(
            MakeCallRecord("call" + std::to_string(round), "alice", "bob", 45000.5, 45000.6, 10, false));
      }
      c.SendHeartbeat("alice");
      c.ReceiveCommand(CMD_KICK, std::chrono::milliseconds(3000));  // keeps the connection until the end
    });
    QElapsedTimer t;
    t.start();
    while (seen.size() < 14 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    registry->KickClient("alice", 2);
    client.join();
    hub.Shutdown();
    registry.reset();
    server.Deactivate();
    io.Stop();
  }
  DataModule1 = nullptr;
  Config = nullptr;

  QStringList expected{"login alice"};
  for (int round = 1; round <= 3; ++round)
    expected << "alive alice"
             << "alive alice" << QString("status alice %1").arg(round) << "stored alice";
  expected << "alive alice";
  EXPECT_EQ(seen.mid(0, expected.size()), expected);
  EXPECT_FALSE(offWindowAlive);
}
