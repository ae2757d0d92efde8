#pragma once
// What the operator windows need around them in a test: a configuration file, the language table,
// the event hub, a database in a temporary folder, message boxes answered by the test (and recorded),
// and, when a test wants it, a session registry with the agent port on loopback.
#include <gtest/gtest.h>

#include "AgentClient.h"
#include "EventsManager.h"
#include "ShellUtils.h"
#include "uClients.h"
#include "uConfig.h"
#include "uDataModule.h"
#include "uDialog.h"
#include "uLanguageManager.h"
#include "uTcpServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

struct TShownBox {
  TDialogMgr::TKind Kind;
  QString Text;
};

// Keeps the window thread's loop going until `done` holds; false after `ms` without it.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs `work` on a thread of its own (a recorder client, say) while this thread serves the hub.
inline void RunBeside(const std::function<void()>& work) {
  bool finished = false;
  std::thread t([&] {
    work();
    QMetaObject::invokeMethod(qApp, [&finished] { finished = true; }, Qt::QueuedConnection);
  });
  WaitUntil([&] { return finished; }, 60000);
  t.join();
}

class TOperatorEnv {
 public:
  TOperatorEnv() {
    EXPECT_TRUE(Dir.isValid());
    IniPath = Dir.filePath("Server_config.ini");
    config = std::make_unique<TConfig>(IniPath, Dir.filePath("docs"));
    Config = config.get();
    Lang.SetLanguage("cz");
    LanguageManager = &Lang;
    EventManager = &Hub;
    Hub.SetMainCommandTarget([this](int command, std::intptr_t param) {
      MainCommands.push_back(command);
      EXPECT_EQ(param, 0);
    });
    TDataModule1::SetPasswordHashLimits(1, 8192);
    EXPECT_TRUE(Db.ConnectDatabase(Dir.filePath("db.sqlite")));
    DataModule1 = &Db;
    FOldPresenter = TDialogMgr::SetPresenter(
        [this](TDialogMgr::TKind kind, QObject*, const QString&, const QString& text) { Boxes.push_back({kind, text}); });
  }
  ~TOperatorEnv() {
    StopServer();
    TDialogMgr::SetPresenter(FOldPresenter);
    TShellUtils::ClearBrowseAnswers();
    DataModule1 = nullptr;
    EventManager = nullptr;
    LanguageManager = nullptr;
    Config = nullptr;
  }

  // A configuration read from `iniText` (empty: no file at all) at `iniPath` (default: IniPath).
  void UseConfig(const QByteArray& iniText, const QString& iniPath = QString()) {
    if (!iniPath.isEmpty()) IniPath = iniPath;
    if (!iniText.isEmpty()) {
      QFile f(IniPath);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(iniText);
    }
    config = std::make_unique<TConfig>(IniPath, Dir.filePath("docs"));
    Config = config.get();
  }
  QByteArray IniBytes() const {
    QFile f(IniPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  void AddAccount(const QString& name, const QString& password = "pw", const QString& skypeid = QString()) {
    tUserInfoModel u;
    u.username = name;
    u.password = password;
    u.skypeid = skypeid;
    u.skypepassword = "sp-" + name;
    u.quitpassword = "qp-" + name;
    u.createdate = 41700.5;
    ASSERT_TRUE(Db.AddUser(u));
  }
  QStringList StoredNames() {
    tUserList users;
    Db.LoadAllUsers(users);
    QStringList names;
    for (const auto& u : users) names << u.username;
    return names;
  }
  QString Text(int index) const { return Lang.GetText(index); }

  // The session registry and the agent port on 127.0.0.1, as the running program has them.
  void StartServer() {
    io = std::make_unique<TIoPool>(2);
    Registry = std::make_unique<TClientManager>(&Hub, 2);
    Clients = Registry.get();
    server = std::make_unique<TTcpServer>(io->Context());
    server->AddBinding("127.0.0.1", 0);
    server->OnConnect = [this](asio::ip::tcp::socket s) { Registry->OnConnect(std::move(s)); };
    ASSERT_TRUE(server->Activate());
    Port = server->Bindings().at(0).Port;
  }
  void StopServer() {
    if (!server) return;
    Hub.Shutdown();
    Clients = nullptr;
    Registry.reset();
    server->Deactivate();
    io->Stop();
    server.reset();
  }

  QTemporaryDir Dir;
  QString IniPath;
  std::unique_ptr<TConfig> config;
  tLanguageManager Lang;
  TEventManager Hub;
  TDataModule1 Db;
  std::vector<TShownBox> Boxes;
  std::vector<int> MainCommands;
  std::unique_ptr<TIoPool> io;
  std::unique_ptr<TClientManager> Registry;
  std::unique_ptr<TTcpServer> server;
  int Port = 0;

 private:
  TDialogMgr::TPresenter FOldPresenter;
};
