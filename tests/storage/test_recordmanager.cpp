/*
 * Writes record blocks to temporary files and checks that TRecordManager::LoadRecordInfo reads the
 * fixed-size block at the very end of a file. It refuses files that are too short or whose magic
 * is not exactly "UPC0". A per-case log shows that a header error is logged for a bad magic but
 * not for a short or empty file. BlockBytes gives the on-disk layout, which both writes the
 * fixtures and checks field offsets.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include "uCodePage.h"
#include "uLog.h"
#include "uRecordManager.h"

namespace {
TRecordInfo Block(const char* magic) {
  TRecordInfo b{};
  std::memcpy(b.Magic, magic, 4);
  // Filling all of SkypeId with no terminator checks that the reader stops at the field size: 32
  // 'S' characters come back.
  std::memset(b.SkypeId, 'S', sizeof b.SkypeId);  // fills the field, no terminator
  ToAnsiField(QStringLiteral("对方"), b.PartnerId, sizeof b.PartnerId);
  b.StartTime = 41703.5;
  b.EndTime = 41703.75;
  b.Duration = -1;
  return b;
}

QString Write(const QTemporaryDir& dir, const QByteArray& bytes) {
  const QString file = dir.filePath("r.mp3");
  QFile f(file);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
  return file;
}
}  // namespace

TEST(RecordManager, ReadsTheLastBlockOfTheFile) {
  QTemporaryDir dir;
  // 5000 filler bytes come before the block, so the loader must read the file's last block rather
  // than start at offset 0.
  const QString file = Write(dir, QByteArray(5000, '\x01') + TRecordManager::BlockBytes(Block("UPC0")));
  QFile other(file);
  // The file stays open here during the load, so loading must work while another reader holds it.
  ASSERT_TRUE(other.open(QIODevice::ReadOnly)) << "another reader holds the file";
  TRecordInfo b;
  ASSERT_TRUE(TRecordManager::LoadRecordInfo(file, b));
  EXPECT_EQ(TRecordManager::SkypeIdText(b), QString(32, 'S'));
  EXPECT_EQ(TRecordManager::PartnerIdText(b), "对方");
  EXPECT_EQ(b.StartTime, 41703.5);
  EXPECT_EQ(b.EndTime, 41703.75);
  EXPECT_EQ(b.Duration, -1);
  // Layout on disk: duration at 56, little-endian.
  const QByteArray raw = TRecordManager::BlockBytes(b);
  EXPECT_EQ(raw.mid(56, 4), QByteArray("\xff\xff\xff\xff", 4));
  // The two characters take four ANSI bytes, so the partner field at offset 64 holds them plus one
  // zero terminator: five bytes.
  EXPECT_EQ(raw.mid(64, 5), ToAnsi("对方") + QByteArray(1, 0));
}

TEST(RecordManager, RefusesShortFilesAndWrongMagic) {
  QTemporaryDir dir;
  // "logged" says whether this case's log must hold the header error. One byte short of the
  // 96-byte block is refused without that message.
  struct Case {
    const char* name;
    QByteArray bytes;
    bool logged;
  } cases[] = {
      {"95 bytes", TRecordManager::BlockBytes(Block("UPC0")).mid(1), false},
      {"empty", QByteArray(), false},
      {"lower-case magic", TRecordManager::BlockBytes(Block("upc0")), true},
      {"zero inside the magic",
       TRecordManager::BlockBytes(Block("UP\0"
                                        "0")),
       true},
      {"block not at the end", TRecordManager::BlockBytes(Block("UPC0")) + "x", true},
  };
  for (const Case& c : cases) {
    const QString file = Write(dir, c.bytes);
    // Each case gets its own log, named after the case, so a message from one case cannot satisfy
    // the check of the next.
    const QString log = dir.filePath(QString("%1.log").arg(c.name));
    tLogManager::Open(log);
    TRecordInfo b;
    EXPECT_FALSE(TRecordManager::LoadRecordInfo(file, b)) << c.name;
    tLogManager::Close();
    QFile f(log);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll().contains("LoadRecordInfo Error:Header error."), c.logged) << c.name;
  }
  TRecordInfo b;
  EXPECT_FALSE(TRecordManager::LoadRecordInfo(dir.filePath("missing.mp3"), b));
}
