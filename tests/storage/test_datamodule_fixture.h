/*
 * Shared fixture and helpers for the data-module tests. SetUpTestSuite lowers the password hash
 * cost once for the whole suite, and SetUp opens a TDataModule1 on a file in the temporary folder
 * with its clock tied to the member now. The helpers build users, calls and recording files. Raw
 * and Counters read the stored state from outside the module, and LogCapture sends the log to a
 * file of its own while it lives.
 */
#pragma once
// A fresh database in a temporary folder for every test, with a fixed clock and cheap password hashes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <sodium.h>
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <memory>

#include "uDataModule.h"
#include "uLog.h"
#include "uRecordManager.h"

// 2014-03-05 17:08:09
inline double TestNow() {
  return TextToOleDate(QStringLiteral("2014-03-05 17:08:09"));
}

class DataModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TDataModule1::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  }
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("ZelkServerDatabase.db");
    db = std::make_unique<TDataModule1>();
    // The clock returns the current value of now on every call, so a test can move time by
    // assigning to now.
    db->SetClock([this] { return now; });
    ASSERT_TRUE(db->ConnectDatabase(path)) << db->LastDatabaseError().toStdString();
  }

  // Runs SQL on a second, plain connection to the same file (to look at or tamper with the rows).
  QString Raw(const char* sql) {
    sqlite3* h = nullptr;
    sqlite3_open(path.toUtf8().constData(), &h);
    // The callback runs once per row and joins every column value, across all rows, with '|',
    // showing NULL as the text "NULL". Two one-column rows "a" and "b", for example, give "a|b".
    QString result;
    sqlite3_exec(
        h, sql,
        [](void* out, int n, char** v, char**) {
          auto* s = static_cast<QString*>(out);
          for (int i = 0; i < n; ++i) {
            if (!s->isEmpty()) *s += '|';
            *s += v[i] ? QString::fromUtf8(v[i]) : QStringLiteral("NULL");
          }
          return 0;
        },
        &result, nullptr);
    sqlite3_close(h);
    return result;
  }

  tUserInfoModel User(const QString& name, const QString& password = "pw") {
    tUserInfoModel u;
    u.username = name;
    u.password = password;
    u.skypeid = name + ".skype";
    u.skypepassword = "sp";
    u.quitpassword = "qp";
    u.createdate = now;
    return u;
  }
  tCallModel Call(const QString& id, const QString& user, int duration,
                  const QString& start = "2014-03-05 10:00:00") {
    tCallModel c;
    c.callid = id;
    c.username = user;
    c.skypeid = user + ".skype";
    c.partnerskypeid = "partner-" + id;
    c.createdate = now;
    c.callstartdate = TextToOleDate(start);
    // The end is the start plus the duration in days, so 95 seconds adds 95/86400.
    c.callenddate = c.callstartdate + duration / 86400.0;
    c.callduration = duration;
    c.recordfilename = "file-" + id;
    return c;
  }
  // A recording: some audio bytes followed by the info block.
  QString Recording(const QString& name, int duration, const char* magic = "UPC0", int audio = 1000) {
    // b{} zeroes the block, so the copied ids end in zeros. The block's bytes go after `audio`
    // filler bytes, which makes a file of audio followed by its info block.
    TRecordInfo b{};
    std::memcpy(b.Magic, magic, 4);
    std::strcpy(b.SkypeId, "agent.skype");
    std::strcpy(b.PartnerId, "+8613800000000");
    b.StartTime = TextToOleDate(QStringLiteral("2014-03-05 16:00:00"));
    b.EndTime = b.StartTime + duration / 86400.0;
    b.Duration = duration;
    const QString file = dir.filePath(name);
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(audio, 'a'));
    f.write(TRecordManager::BlockBytes(b));
    return file;
  }
  // Reads the user back through FindUser; a missing user fails the expectation and returns a
  // default-built model.
  tUserInfoModel Counters(const QString& name) {
    std::optional<tUserInfoModel> u;
    EXPECT_TRUE(db->FindUser(name, u));
    return u.value_or(tUserInfoModel{});
  }

  QTemporaryDir dir;
  QString path;
  double now = TestNow();
  std::unique_ptr<TDataModule1> db;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  // The log file sits in the capture's own temporary folder; Text closes the log before it reads
  // the whole file.
  LogCapture() : file_(dir_.filePath("capture.log")) { tLogManager::Open(file_); }
  ~LogCapture() { tLogManager::Close(); }
  QString Text() {
    tLogManager::Close();
    QFile f(file_);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }

 private:
  QTemporaryDir dir_;
  QString file_;
};
