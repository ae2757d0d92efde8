#pragma once
// Every test program runs in a private home: HOME, the XDG folders and TMPDIR point into a fresh
// folder made before anything resolves a path, and the folder is removed at the end. No test can
// reach a real user's documents, database, record folder, log or single-instance lock.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QDir>
#include <QString>

class TTestIsolation {
 public:
  TTestIsolation() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zelk-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror("private test folder");
      std::abort();
    }
    root_ = QString::fromLocal8Bit(tmpl.c_str());
    QDir dir(root_);
    for (const char* sub : {"home/Documents", "home/.config", "home/.local/share", "home/.cache", "runtime", "tmp"})
      dir.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Set("HOME", "home");
    Set("XDG_CONFIG_HOME", "home/.config");
    Set("XDG_DATA_HOME", "home/.local/share");
    Set("XDG_CACHE_HOME", "home/.cache");
    Set("XDG_RUNTIME_DIR", "runtime");
    Set("XDG_DOCUMENTS_DIR", "home/Documents");
    Set("TMPDIR", "tmp");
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
  void Set(const char* name, const char* sub) {
    qputenv(name, QDir(root_).filePath(QString::fromLatin1(sub)).toLocal8Bit());
  }
  QString root_;
};
