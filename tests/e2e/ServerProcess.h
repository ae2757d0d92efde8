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

#include <functional>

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

  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

  // Asks the program to end as the operator's exit would (SIGTERM) and waits for it.
  bool Stop(int timeoutMs = 10000) {
    if (process_.state() == QProcess::NotRunning) return true;
    process_.terminate();
    if (process_.waitForFinished(timeoutMs)) return true;
    process_.kill();
    process_.waitForFinished(5000);
    return false;
  }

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
};
