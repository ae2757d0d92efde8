#pragma once
// Every test program runs in a private home: HOME, the XDG folders and TMPDIR point into a fresh
// folder made before anything resolves a path, and the folder is removed at the end. No test can
// reach a real user's documents, database, record folder, log or single-instance lock. The test
// programs, the benchmarks and the gallery all start with one.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

class TTestIsolation {
 public:
  TTestIsolation() {
    const char* env = std::getenv("TMPDIR");
    const std::string base = env && *env ? env : "/tmp";
    SweepStale(QString::fromLocal8Bit(base.c_str()));
    std::string tmpl = base + "/zelk-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("private test folder");
      std::abort();
    }
    root_ = QString::fromLocal8Bit(tmpl.c_str());
    QDir dir(root_);
    QFile owner(dir.filePath(QStringLiteral("owner.pid")));
    if (owner.open(QIODevice::WriteOnly)) owner.write(QByteArray::number(static_cast<qint64>(::getpid())));
    owner.close();
    for (const char* sub : {"home/Documents", "home/.config", "home/.local/share", "home/.local/state",
                            "home/.cache", "runtime", "tmp"})
      dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Set("HOME", "home");
    Set("XDG_CONFIG_HOME", "home/.config");
    Set("XDG_DATA_HOME", "home/.local/share");
    Set("XDG_CACHE_HOME", "home/.cache");
    Set("XDG_STATE_HOME", "home/.local/state");
    Set("XDG_RUNTIME_DIR", "runtime");
    Set("XDG_DOCUMENTS_DIR", "home/Documents");
    Set("TMPDIR", "tmp");
    // Tests that remove what they made under HOME check first that HOME is this private one.
    Set("ZELK_TEST_HOME", "home");
    // Documents resolve to $HOME/Documents: no user-dirs.dirs of the real user is read.
    QFile f(dir.filePath("home/.config/user-dirs.dirs"));
    if (f.open(QIODevice::WriteOnly)) f.write("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  }
  ~TTestIsolation() {
    if (!std::getenv("ZELK_KEEP_TEST_HOME")) QDir(root_).removeRecursively();
  }
  TTestIsolation(const TTestIsolation&) = delete;
  TTestIsolation& operator=(const TTestIsolation&) = delete;

  QString Root() const { return root_; }

 private:
  // A program killed by a time-out or a crash cannot remove its folder; the next start does, once
  // the process named in the folder is gone and the folder has been left alone for a while.
  static void SweepStale(const QString& base) {
    const QDir dir(base);
    const QStringList names =
        dir.entryList({QStringLiteral("zelk-test-??????")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
      const QFileInfo folder(dir.filePath(name));
      if (!folder.isDir() || folder.isSymLink()) continue;
      if (folder.lastModified().secsTo(QDateTime::currentDateTime()) < 600) continue;
      QFile f(dir.filePath(name + QStringLiteral("/owner.pid")));
      if (!f.open(QIODevice::ReadOnly)) continue;
      bool ok = false;
      const qint64 pid = f.readAll().trimmed().toLongLong(&ok);
      if (!ok || pid <= 0) continue;
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      QDir(folder.filePath()).removeRecursively();
    }
  }

  void Set(const char* name, const char* sub) {
    qputenv(name, QDir(root_).filePath(QString::fromLatin1(sub)).toLocal8Bit());
  }
  QString root_;
};
