/*
 * Checks that a TConfig built from an INI path and a documents folder fills its fields with
 * defaults, parses values by the profile rules, creates the record folder, and writes only changed
 * values back through its setters. Every test works in ConfigFixture's temporary folder: WriteIni
 * replaces the file's bytes before a TConfig is built, and ReadIni returns them afterwards so the
 * file can be compared byte for byte. A TConfig reads the file when it is constructed, so each
 * case builds a new one after writing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "uCodePage.h"
#include "uConfig.h"

namespace {
struct ConfigFixture : ::testing::Test {
  QTemporaryDir dir;
  QString ini() const { return dir.filePath("Server_config.ini"); }
  QString docs() const { return dir.filePath("docs"); }
  // WriteIni truncates the file and writes the given bytes as they are; an ASSERT inside this
  // helper returns only from the helper, not from the test.
  void WriteIni(const QByteArray& text) {
    QFile f(ini());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  QByteArray ReadIni() const {
    QFile f(ini());
    // A missing or unreadable file reads as an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};
}  // namespace

// Building a TConfig without an INI file gives the defaults and creates the record folder, but
// reading alone does not create the INI file.
TEST_F(ConfigFixture, MissingFileGivesDefaultsAndCreatesTheRecordFolderButNoIni) {
  QDir().mkpath(docs());
  TConfig c(ini(), docs());
  EXPECT_EQ(c.Port, 6128);
  EXPECT_TRUE(c.Compress);
  EXPECT_EQ(c.Mp3Bit, 32);
  EXPECT_EQ(c.SampleRate, 11025);
  EXPECT_TRUE(c.CreateDir);
  // The default record path is a fixed subfolder of the documents folder, in native separators.
  EXPECT_EQ(c.RecordPath, QDir::toNativeSeparators(docs() + "/zelkserver_recordfile"));
  EXPECT_TRUE(QFileInfo(c.RecordPath).isDir());
  EXPECT_FALSE(QFile::exists(ini()));
}

TEST_F(ConfigFixture, ReadsValuesWithTheProfileRules) {
  struct Case {
    const char* line;
    int port;
    bool compress;
  };
  // A hex prefix is accepted in either letter case and surrounding spaces are trimmed. An empty
  // value, trailing junk ("12x"), a bare "0x" or a space after the prefix falls back to 6128, and
  // a negative number is kept as it is.
  const Case cases[] = {
      {"PORT=0x1F90\n", 8080, true}, {"PORT=0X1f90\n", 8080, true}, {"PORT=abc\n", 6128, true},
      {"PORT= 7000 \n", 7000, true}, {"PORT=\n", 6128, true},       {"PORT=12x\n", 6128, true},
      {"PORT=0x\n", 6128, true},     {"PORT=-5\n", -5, true},       {"PORT=0x 1F90\n", 6128, true},
  };
  for (const Case& k : cases) {
    WriteIni(QByteArray("[server]\n") + k.line);
    TConfig c(ini(), docs());
    EXPECT_EQ(c.Port, k.port) << k.line;
  }
  // COMPRESS is false only when the value parses to zero ("0" or "0x0"); "2" stays true, and an
  // empty or non-numeric value keeps the default true.
  const std::pair<const char*, bool> bools[] = {
      {"COMPRESS=2", true}, {"COMPRESS=", true}, {"COMPRESS=0", false}, {"COMPRESS=no", true}, {"COMPRESS=0x0", false}};
  for (auto [line, expected] : bools) {
    // The section name here is upper case with CRLF line ends, while the port cases use
    // "[server]"; both are read.
    WriteIni(QByteArray("[RECORDCONFIG]\r\n") + line + "\r\nCREATEDIR=0\r\n");
    TConfig c(ini(), docs());
    EXPECT_EQ(c.Compress, expected) << line;
    EXPECT_FALSE(c.CreateDir);
  }
}

// An empty RECORDPATH falls back to the default, and a given path is used as it is and created
// when its parent exists.
TEST_F(ConfigFixture, RecordPathEmptyMissingAndUncreatable) {
  WriteIni("[SERVER]\nRECORDPATH=\n");
  EXPECT_EQ(TConfig(ini(), docs()).RecordPath, QDir::toNativeSeparators(docs() + "/zelkserver_recordfile"));

  const QString rec = dir.filePath("rec");
  WriteIni(("[SERVER]\nRECORDPATH=" + rec + "\n").toUtf8());
  EXPECT_EQ(TConfig(ini(), docs()).RecordPath, rec);
  EXPECT_TRUE(QFileInfo(rec).isDir());

  // Only one level is created; the path is kept even though it cannot be made.
  const QString deep = dir.filePath("no/such/rec");
  WriteIni(("[SERVER]\nRECORDPATH=" + deep + "\n").toUtf8());
  EXPECT_EQ(TConfig(ini(), docs()).RecordPath, deep);
  EXPECT_FALSE(QFileInfo(deep).exists());
}

// A setter given the current value leaves the file byte for byte unchanged. A changed value
// replaces only its own line and keeps comments, other keys, blank lines, other sections and CRLF
// ends, and a key whose section is missing gets that section added.
TEST_F(ConfigFixture, SettersWriteOnlyChangesAndKeepTheRestOfTheFile) {
  WriteIni("; operator notes\r\n[SERVER]\r\nPORT=6128\r\nOTHER=keep me\r\n\r\n[EXTRA]\r\nX=1\r\n");
  TConfig c(ini(), docs());
  const QByteArray before = ReadIni();
  c.SetPort(6128);
  c.SetCompress(true);
  EXPECT_EQ(ReadIni(), before);

  c.SetPort(7001);
  c.SetCompress(false);
  c.SetRecordPath(QString::fromUtf8("/录音/rec"));
  const QByteArray after = ReadIni();
  EXPECT_TRUE(after.startsWith("; operator notes\r\n[SERVER]\r\nPORT=7001\r\nOTHER=keep me\r\n"));
  EXPECT_TRUE(after.contains("[EXTRA]\r\nX=1\r\n"));
  EXPECT_TRUE(after.contains("[RECORDCONFIG]\r\nCOMPRESS=0\r\n"));
  EXPECT_TRUE(after.contains(ToAnsi(QString::fromUtf8("RECORDPATH=/录音/rec"))));  // ANSI, not UTF-8

  // A fresh TConfig reads back what the setters wrote, so each setter changed both its field and
  // the file.
  TConfig again(ini(), docs());
  EXPECT_EQ(again.Port, 7001);
  EXPECT_FALSE(again.Compress);
  EXPECT_EQ(again.RecordPath, QString::fromUtf8("/录音/rec"));
}

// Lines the write does not touch keep their raw bytes even when they do not convert through the
// code page.
TEST_F(ConfigFixture, AWriteKeepsTheBytesOfOtherLinesEvenWhenNotValidInTheCodePage) {
  // A UTF-8 comment whose last byte pairs with nothing in GBK, and a stray 0xFF byte.
  const QByteArray odd = "; \xE4\xB8\xAD notes\xFF\r\n";
  WriteIni(odd + "[SERVER]\r\nPORT=6128\r\nNAME=\x80\xFF\r\n");
  TConfig c(ini(), docs());
  c.SetPort(7002);
  EXPECT_EQ(ReadIni(), odd + "[SERVER]\r\nPORT=7002\r\nNAME=\x80\xFF\r\n");
}

// The INI's folder does not exist, so the write fails: the setter throws EIniFileException and
// Port keeps 6128, so the field changes only after a successful write.
TEST_F(ConfigFixture, FailedWriteRaisesAndKeepsTheField) {
  TConfig c(dir.filePath("missing-folder/Server_config.ini"), docs());
  EXPECT_THROW(c.SetPort(9000), EIniFileException);
  EXPECT_EQ(c.Port, 6128);
}

// GetTransmittingFolder adds "transmitting" and a trailing separator to RecordPath without
// doubling an existing separator, and creates that folder.
TEST_F(ConfigFixture, TransmittingFolderWithAndWithoutTrailingSeparator) {
  const QString rec = QDir::toNativeSeparators(dir.filePath("rec"));
  QDir().mkpath(rec);
  const QString expected = rec + QDir::separator() + "transmitting" + QDir::separator();
  for (const QString& path : {rec, rec + QDir::separator()}) {
    WriteIni(("[SERVER]\nRECORDPATH=" + path + "\n").toUtf8());
    TConfig c(ini(), docs());
    EXPECT_EQ(c.GetTransmittingFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
  }
}
