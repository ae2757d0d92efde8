/*
 * Starts the real server program through TServerProcess and checks how it starts and ends: the
 * status line it prints, the addresses it listens on, the single-instance lock, a bad port in the
 * ini file, a database it must refuse, and how the harness itself judges an end as faulty. Each
 * test builds its own TServerProcess with its own folder and environment. Tests that expect the
 * program to fail start it directly through Process() with Environment() and wait for it to end.
 * ExpectTheDatabaseErrorAndANonZeroExit is the shared check for the database cases.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>

#include "ServerProcess.h"

#include <sqlite3.h>

// Every IPv4 address of this machine must appear in the printed status and must accept a
// connection on the server's port within 2 s.
TEST(Startup, ListensOnLoopbackAndTheInterfacesAndPrintsTheAddresses) {
  TServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  // The status is printed once the server listens, so the test waits up to 5 s for the loopback
  // address to appear before reading the output.
  ASSERT_TRUE(TServerProcess::WaitFor([&] { return server.StdOut().contains("127.0.0.1"); }, 5000));
  const QString status = server.StdOut();
  EXPECT_TRUE(status.contains(QString::fromUtf8("服务运行中...监听IP地址:"))) << status.toStdString();
  for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
    if (a.protocol() != QAbstractSocket::IPv4Protocol) continue;
    EXPECT_TRUE(status.contains(a.toString())) << a.toString().toStdString();
    QTcpSocket s;
    s.connectToHost(a, static_cast<quint16>(server.Port()));
    EXPECT_TRUE(s.waitForConnected(2000)) << a.toString().toStdString();
  }
  // Documents folder defaults: the database and the record folder exist.
  EXPECT_TRUE(QFile::exists(server.DatabasePath()));
  EXPECT_TRUE(QFileInfo(server.DefaultRecordPath()).isDir());

  // A second copy (same temp folder, so the same lock) ends at once with success.
  QProcess second;
  // A second copy with the same environment should see the first one's lock. It must end with code
  // 0 within 5 s, print nothing to standard output, and leave the first copy still accepting
  // connections.
  second.setProcessEnvironment(server.Environment());
  QElapsedTimer t;
  t.start();
  second.start(server.ProgramPath(), {});
  ASSERT_TRUE(second.waitForFinished(5000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_TRUE(server.Connectable());

  // An orderly stop of the first copy must end with exit code 0.
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.Process().exitCode(), 0);
}

TEST(Startup, ThePrintedStatusLineNamesThePortAsWellAsTheAddresses) {
  TServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  const QString port = QString::fromUtf8("监听端口:") + QString::number(server.Port());
  ASSERT_TRUE(TServerProcess::WaitFor([&] { return server.StdOut().contains(port); }, 5000))
      << server.StdOut().toStdString();
  // This takes the first line that names the port; value(0) yields an empty string if there is
  // none, which then fails the prefix check.
  const QString line = server.StdOut().split('\n').filter(port).value(0);
  EXPECT_TRUE(line.startsWith(QString::fromUtf8("服务运行中...监听IP地址:"))) << line.toStdString();
  EXPECT_TRUE(line.contains("127.0.0.1 ")) << line.toStdString();
}

TEST(Startup, PortInUseGivesTheErrorAndANonZeroExit) {
  QTcpServer blocker;
  // Port 0 lets the system pick a free port. The blocker keeps holding it while the server is told
  // to use the same one.
  ASSERT_TRUE(blocker.listen(QHostAddress::Any, 0));
  TServerProcess server;
  server.SetPort(blocker.serverPort());
  server.WriteIni();
  server.Process().setProcessEnvironment(server.Environment());
  server.Process().start(server.ProgramPath(), {});
  // The 15 s bound turns a server that hangs after failing to bind into a test failure rather than
  // a stalled run.
  ASSERT_TRUE(server.Process().waitForFinished(15000)) << "no hang on a failed start";
  EXPECT_NE(server.Process().exitCode(), 0);
  EXPECT_TRUE(server.StdErr().contains(QString::fromUtf8("启动服务器失败,请检查端口是否占用.")))
      << server.StdErr().toStdString();
  // Standard error must carry both the port message and the warning caption.
  EXPECT_TRUE(server.StdErr().contains(QString::fromUtf8("警告信息")));
}

TEST(Startup, PortFromTheIniInHexadecimal) {
  TServerProcess server;
  server.WriteIni();  // placeholder, rewritten below with the hexadecimal port
  QFile f(server.IniPath());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The ini file is overwritten with CRLF line ends and the port in hexadecimal, for example port
  // 8080 becomes PORT=0x1f90.
  f.write("[SERVER]\r\nPORT=0x" + QByteArray::number(server.Port(), 16) + "\r\n");
  f.close();
  ASSERT_TRUE(server.Start(false)) << server.StdErr().toStdString();
}

// Starts the program over a database it must refuse: the error box's text, then a non-zero exit.
static void ExpectTheDatabaseErrorAndANonZeroExit(TServerProcess& server) {
  // Because this helper returns void, an ASSERT in it ends only the helper, not the calling test.
  server.WriteIni();
  server.Process().setProcessEnvironment(server.Environment());
  server.Process().start(server.ProgramPath(), {});
  ASSERT_TRUE(server.Process().waitForFinished(15000));
  EXPECT_NE(server.Process().exitCode(), 0);
  EXPECT_TRUE(server.StdErr().contains(QString::fromUtf8("连接数据库失败,请检查数据库文件.")))
      << server.StdErr().toStdString();
}

TEST(Startup, DatabaseThatCannotBeOpenedEndsTheProgram) {
  TServerProcess server;
  // A folder where the database file should be: it cannot be opened as a database.
  QDir().mkpath(server.DatabasePath());
  ExpectTheDatabaseErrorAndANonZeroExit(server);
}

TEST(Startup, ADatabaseOfANewerSchemaEndsTheProgramAndStaysAsItWas) {
  TServerProcess server;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(server.DatabasePath().toUtf8().constData(), &h), SQLITE_OK);
    // The database gets the expected tables plus an extra table, a row and user_version 99. The
    // test keeps a copy of the file's bytes so it can check that the refused database was not
    // touched.
    ASSERT_EQ(sqlite3_exec(h,
                           "create table tUser(username text); create table tCall(callid text);"
                           "create table tFuture(x); insert into tUser values('a'); pragma user_version=99;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }
  QFile db(server.DatabasePath());
  ASSERT_TRUE(db.open(QIODevice::ReadOnly));
  const QByteArray bytes = db.readAll();
  db.close();
  ExpectTheDatabaseErrorAndANonZeroExit(server);
  ASSERT_TRUE(db.open(QIODevice::ReadOnly));
  // The refused file must be byte for byte what it was before the run. The log must name both
  // schema versions, 99 and 1.
  EXPECT_EQ(db.readAll(), bytes);
  QFile logFile(server.DocumentsPath() + "/ZelkServer.log");
  ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
  EXPECT_TRUE(logFile.readAll().contains("schema version 99 is newer than this program's 1"));
}

TEST(Startup, PortOutsideTheTcpRangeIsRefusedNotWrapped) {
  // 70000 would wrap to 4464 and -5 to 65531: listening there would hide the operator's mistake.
  for (const char* port : {"70000", "-5"}) {
    // Each bad port gets a fresh server whose ini file is written by hand. The expected message is
    // the same one as for a port in use.
    TServerProcess server;
    QFile f(server.IniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("[SERVER]\r\nPORT=") + port + "\r\n");
    f.close();
    server.Process().setProcessEnvironment(server.Environment());
    server.Process().start(server.ProgramPath(), {});
    ASSERT_TRUE(server.Process().waitForFinished(15000)) << port;
    EXPECT_NE(server.Process().exitCode(), 0) << port;
    EXPECT_TRUE(server.StdErr().contains(QString::fromUtf8("启动服务器失败,请检查端口是否占用."))) << port;
  }
}

TEST(Startup, ALockThatCannotBeMadeIsNoSecondInstance) {
  // Only another running copy ends the program; an unusable temp folder does not.
  TServerProcess server;
  server.WriteIni();
  const QString notAFolder = server.Root() + "/tmpfile";
  QFile file(notAFolder);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  QProcessEnvironment env = server.Environment();
  // TMPDIR points at a regular file, so no lock can be created there; the server must still come
  // up and accept connections within 20 s.
  env.insert("TMPDIR", notAFolder);
  server.Process().setProcessEnvironment(env);
  server.Process().start(server.ProgramPath(), {});
  ASSERT_TRUE(server.Process().waitForStarted(10000));
  EXPECT_TRUE(TServerProcess::WaitFor([&] { return server.Connectable(); }, 20000))
      << server.StdErr().toStdString();
  EXPECT_TRUE(server.Stop());
}

TEST(Startup, ACopyThatDiedLeavesNoLockBehind) {
  // The named mutex of a killed process goes with it; the lock file must not outlive it either.
  TServerProcess server;
  ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  // After the first copy is killed, a new start in the same environment must succeed, so no lock
  // from the dead process remains.
  server.Process().kill();
  ASSERT_TRUE(server.Process().waitForFinished(5000));
  ASSERT_TRUE(server.Start(false)) << server.StdErr().toStdString();
  EXPECT_TRUE(server.Stop());
}

TEST(Startup, AFailedOrderlyEndFailsTheTest) {
  // The harness itself: an orderly stop that ends with a non-zero code is reported.
  TServerProcess server;
  // The variable is set before Start. The orderly Stop must then raise a non-fatal failure naming
  // exit code 3, and LastFault must keep that text.
  server.SetEnvironment("ZELKSERVER_TEST_EXIT_CODE", "3");
  ASSERT_TRUE(server.Start()) << server.StdErr().toStdString();
  EXPECT_NONFATAL_FAILURE(server.Stop(), "exit code 3 on an orderly stop");
  EXPECT_TRUE(server.LastFault().contains("exit code 3"));
}

TEST(Startup, WhatCountsAsAFaultyEnd) {
  // Each case gives the standard error text, whether the end followed an orderly stop, the exit
  // status, the exit code, and whether EndFault should report a fault. A sanitizer report in
  // standard error is a fault even after an orderly stop with code 0. Exit code 1 after a start
  // that ended by itself is not a fault.
  struct TCase {
    const char* stderrText;
    bool orderly;
    QProcess::ExitStatus status;
    int code;
    bool fault;
  } cases[] = {
      {"", true, QProcess::NormalExit, 0, false},
      {"some warning\n", true, QProcess::NormalExit, 0, false},
      {"", true, QProcess::NormalExit, 1, true},
      {"", true, QProcess::CrashExit, 0, true},
      {"", false, QProcess::NormalExit, 1, false},  // a failed start ends by itself with 1
      {"==12==ERROR: AddressSanitizer: heap-use-after-free on address", true, QProcess::NormalExit, 0, true},
      {"==12==ERROR: LeakSanitizer: detected memory leaks", false, QProcess::NormalExit, 1, true},
      {"src/x.cpp:3:5: runtime error: signed integer overflow", true, QProcess::NormalExit, 0, true},
  };
  // EndFault reports a fault by returning non-empty text, so the check compares its emptiness with
  // the expected flag.
  for (const TCase& c : cases)
    EXPECT_EQ(!TServerProcess::EndFault(QString::fromUtf8(c.stderrText), c.orderly, c.status, c.code).isEmpty(),
              c.fault)
        << c.stderrText << " code " << c.code;
}
