#pragma once
// Runs the real zelkserver for a test: copied into a temporary program folder with its own
// Server_config.ini, HOME and TMPDIR of its own (so database, recordings, log and single-instance
// lock are the test's), offscreen. Waits on conditions with deadlines, never bare sleeps.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <QRegularExpression>

#include <QStringList>

#include <cstdio>
#include <functional>

// In the end-to-end tests a faulty end fails the running test; elsewhere (benchmarks) it is printed.
#ifdef ZELK_SERVER_FAULT_FAILS_TEST
#include <gtest/gtest.h>

#include "uDataModule.h"
#endif

class TServerProcess {
 public:
  TServerProcess() {
    QDir(dir_.path()).mkpath("prog");
    QDir(dir_.path()).mkpath("home/Documents");
    QDir(dir_.path()).mkpath("tmp");
    QFile(dir_.filePath("tmp")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::copy(ZELK_SERVER_BIN, ProgramPath());
    QFile(ProgramPath()).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    port_ = FreePort();
    // Also for runs a test starts through Process(); emitted from the wait, no event loop needed.
    QObject::connect(&process_, &QProcess::started, [this] { endChecked_ = false; });
  }
  ~TServerProcess() { Stop(); }

  static int FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
  }

  QString Root() const { return dir_.path(); }
  QString ProgramPath() const { return dir_.filePath("prog/zelkserver"); }
  QString IniPath() const { return dir_.filePath("prog/Server_config.ini"); }
  QString HomePath() const { return dir_.filePath("home"); }
  QString DocumentsPath() const { return dir_.filePath("home/Documents"); }
  QString DatabasePath() const { return DocumentsPath() + "/ZelkServerDatabase.db"; }
  QString DefaultRecordPath() const { return DocumentsPath() + "/zelkserver_recordfile"; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }

  // The INI written before start: PORT plus any extra lines ("[RECORDCONFIG]\nCREATEDIR=0").
  void WriteIni(const QByteArray& extra = QByteArray()) {
    QFile f(IniPath());
    f.open(QIODevice::WriteOnly);
    f.write("[SERVER]\r\nPORT=" + QByteArray::number(port_) + "\r\n" + extra);
  }

  // Changes the program's environment before it starts (a display of its own, for instance).
  std::function<void(QProcessEnvironment&)> EnvironmentHook;
  // An extra variable for the program's environment (set before Start).
  void SetEnvironment(const QString& name, const QString& value) { extraEnv_.insert(name, value); }

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extraEnv_);
    env.insert("HOME", HomePath());
    env.insert("TMPDIR", dir_.filePath("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", dir_.filePath("tmp"));
    env.insert("XDG_DOCUMENTS_DIR", DocumentsPath());
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    if (EnvironmentHook) EnvironmentHook(env);
    return env;
  }

  // Starts the program; true once it accepts connections on 127.0.0.1:Port().
  bool Start(bool writeIni = true, int timeoutMs = 20000) {
    if (writeIni && !QFile::exists(IniPath())) WriteIni();
    process_.setProcessEnvironment(Environment());
    process_.setWorkingDirectory(dir_.filePath("prog"));
    process_.start(ProgramPath(), {});
    if (!process_.waitForStarted(10000)) return false;
    return WaitFor([&] { return Connectable(); }, timeoutMs);
  }

  bool Connectable() const {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
    return s.waitForConnected(200);
  }

  // Asks the program to end as the operator's exit would (SIGTERM) and waits for it. An orderly end
  // has exit code 0 and no sanitizer report on stderr; anything else is reported as a fault. A
  // program that ended by itself (a failed start, a kill) is checked for sanitizer reports only.
  bool Stop(int timeoutMs = 10000) {
    if (process_.state() == QProcess::NotRunning) {
      CheckEnd(false);
      return true;
    }
    process_.terminate();
    if (process_.waitForFinished(timeoutMs)) {
      CheckEnd(true);
      return true;
    }
    process_.kill();
    process_.waitForFinished(5000);
    CheckEnd(false);
    return false;
  }

  // What is wrong with an end: a sanitizer report in `stderrText`, or (for an end we asked for) a
  // crash or a non-zero exit code. Empty when nothing is.
  static QString EndFault(const QString& stderrText, bool orderly, QProcess::ExitStatus status, int code) {
    static const QRegularExpression report(
        QStringLiteral("(ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|UndefinedBehaviorSanitizer)"));
    const QRegularExpressionMatch m = report.match(stderrText);
    if (m.hasMatch()) {
      const qsizetype from = std::max<qsizetype>(0, m.capturedStart() - 200);
      return QStringLiteral("sanitizer report on stderr:\n") + stderrText.mid(from, 4000);
    }
    if (!orderly) return QString();
    if (status != QProcess::NormalExit) return QStringLiteral("the program crashed on an orderly stop");
    if (code != 0) return QStringLiteral("the program ended with exit code %1 on an orderly stop").arg(code);
    return QString();
  }
  // The fault found at the last end, if any.
  QString LastFault() const { return fault_; }

  QProcess& Process() { return process_; }
  // QProcess reads its pipes only from an event loop or a wait; there is no loop in a test.
  QString StdOut() {
    if (process_.state() == QProcess::Running) process_.waitForReadyRead(20);
    return out_ += QString::fromUtf8(process_.readAllStandardOutput());
  }
  QString StdErr() {
    if (process_.state() == QProcess::Running) process_.waitForReadyRead(20);
    return err_ += QString::fromUtf8(process_.readAllStandardError());
  }

 private:
  // Once per run of the program, when it has ended.
  void CheckEnd(bool orderly) {
    if (endChecked_) return;
    endChecked_ = true;
    err_ += QString::fromUtf8(process_.readAllStandardError());
    fault_ = EndFault(err_, orderly, process_.exitStatus(), process_.exitCode());
    if (fault_.isEmpty()) return;
#ifdef ZELK_SERVER_FAULT_FAILS_TEST
    ADD_FAILURE() << "zelkserver: " << fault_.toStdString();
#else
    std::fprintf(stderr, "zelkserver: %s\n", fault_.toLocal8Bit().constData());
#endif
  }

 public:
  static bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
      if (t.elapsed() > timeoutMs) return false;
      QThread::msleep(20);
    }
    return true;
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
  QString out_, err_;
  QProcessEnvironment extraEnv_;
  bool endChecked_ = true;  // nothing to check before a start
  QString fault_;
};

#ifdef ZELK_SERVER_FAULT_FAILS_TEST
// Agent accounts with the password "pw", written into the server's database before it starts.
inline void AddAccounts(TServerProcess& server, const QStringList& names) {
  TDataModule1 db;
  ASSERT_TRUE(db.ConnectDatabase(server.DatabasePath()));
  for (const QString& name : names) {
    tUserInfoModel u;
    u.username = name;
    u.password = "pw";
    ASSERT_TRUE(db.AddUser(u));
  }
}
#endif
