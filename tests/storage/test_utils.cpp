/*
 * Tests the TUtils helpers that name and create recording folders and files, convert and format
 * text, dates and digests, and report on the thread and platform. The work is done in temporary
 * folders. The global Config pointer and the U3_ENV_LANGUAGE variable are changed only for a check
 * and then put back. The documents-folder checks expect HOME to point at a private test home, so
 * that folders created there never touch a real user's files.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <future>

#include "uConfig.h"
#include "utils.h"

namespace {
// The ASSERT only returns from this helper; the calling test carries on after a failed open.
void Touch(const QString& path, const QByteArray& content = QByteArray()) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}
}  // namespace

TEST(Utils, UniqueFileNameCountsFromZero) {
  QTemporaryDir dir;
  const QString base = dir.path() + "/a.mp3";
  // A name that is not taken comes back unchanged.
  EXPECT_EQ(TUtils::UniqueFileName(base), base);
  Touch(base);
  Touch(dir.path() + "/a(0).mp3");
  // The counter starts at 0 and goes before the extension. With a.mp3 and a(0).mp3 taken, the
  // first free name is a(1).mp3.
  EXPECT_EQ(TUtils::UniqueFileName(base), dir.path() + "/a(1).mp3");

  // No extension, and a dot in a folder name is not an extension.
  QDir(dir.path()).mkdir("x.d");
  Touch(dir.path() + "/x.d/rec");
  EXPECT_EQ(TUtils::UniqueFileName(dir.path() + "/x.d/rec"), dir.path() + "/x.d/rec(0)");
}

TEST(Utils, RecordFolders) {
  const QString sep = QDir::separator();
  // An empty path stays empty rather than becoming a lone separator.
  EXPECT_EQ(TUtils::GetRecordFolder(""), "");
  EXPECT_EQ(TUtils::GetRecordFolder(QDir::toNativeSeparators("/tmp/rec")),
            QDir::toNativeSeparators("/tmp/rec") + sep);
  // A path that already ends in a separator gets no second one.
  EXPECT_EQ(TUtils::GetRecordFolder("/tmp/rec/"), QDir::toNativeSeparators("/tmp/rec/"));

  QTemporaryDir dir;
  TConfig config(dir.path() + "/Server_config.ini", dir.path());
  TConfig* const saved = Config;
  // GetRecordFolder() with no argument reads the global Config. It is pointed at a local instance
  // here and restored afterwards, so later tests see the original.
  Config = &config;
  config.RecordPath = dir.path() + "/rec";
  EXPECT_EQ(TUtils::GetRecordFolder(), QDir::toNativeSeparators(dir.path() + "/rec") + sep);
  Config = nullptr;
  // With no Config there is no record path, so the result is empty.
  EXPECT_EQ(TUtils::GetRecordFolder(), "");
  Config = saved;

  // The test program runs in a private home: the documents folder is that home's, never a user's.
  const QString home = QDir::toNativeSeparators(qEnvironmentVariable("HOME"));
  ASSERT_FALSE(home.isEmpty());
  // HOME must equal ZELK_TEST_HOME; otherwise the folders created below could land in a real
  // user's documents folder.
  ASSERT_EQ(home, QDir::toNativeSeparators(qEnvironmentVariable("ZELK_TEST_HOME")));
  const QString docs = TUtils::GetDocumentsFolder();
  ASSERT_TRUE(docs.startsWith(home + sep)) << docs.toStdString();
  EXPECT_TRUE(docs.endsWith(sep));
  // GetSpecialFolder returns the location without a trailing separator, and GetDocumentsFolder is
  // that same path plus one separator.
  const QString special = TUtils::GetSpecialFolder(QStandardPaths::DocumentsLocation);
  EXPECT_FALSE(special.endsWith(sep));
  EXPECT_EQ(special + sep, docs);
  EXPECT_TRUE(QFileInfo(docs).isDir());
  // The default record folder is a fixed subfolder of the documents folder and exists after the
  // call. It is removed again so the test home is left as it was.
  const QString def = TUtils::GetDefaultRecordFolder();
  EXPECT_EQ(def, docs + "zelkserver_recordfile");
  EXPECT_TRUE(QFileInfo(def).isDir());
  QDir(def).removeRecursively();

  // A backslash, a slash and a drive colon each end the folder part, so Windows, Unix and
  // drive-relative paths all give the bare name.
  EXPECT_EQ(TUtils::ExtractFileName("D:\\rec\\a.mp3"), "a.mp3");
  EXPECT_EQ(TUtils::ExtractFileName("/rec/b.mp3"), "b.mp3");
  EXPECT_EQ(TUtils::ExtractFileName("C:c.mp3"), "c.mp3");
}

TEST(Utils, AgentFolderNamesAreOneSafeLevelAndNeverShared) {
  // 300 copies of one CJK character are too long to keep, so the mapped name keeps a 60-character
  // stem before its "~xxxxxxxx" suffix.
  const QString longName(300, u'长');
  // Separators, a colon, control characters such as tab and DEL, a lone "." or "..", and the empty
  // name are all mapped. Unsafe characters become "_", "." and ".." get a leading "_", and the
  // suffix keeps names apart that would otherwise come out the same.
  const struct {
    QString user;
    QString kept;  // empty: mapped to a "~xxxxxxxx" name starting with `stem`
    QString stem;
  } cases[] = {
      {"agent1", "agent1", ""},
      {"张三 (夜班)", "张三 (夜班)", ""},
      {"DOMAIN\\user", "", "DOMAIN_user~"},
      {"sip:bob", "", "sip_bob~"},
      {"a/b", "", "a_b~"},
      {"x\ty\x7f", "", "x_y_~"},
      {"..", "", "_..~"},
      {".", "", "_.~"},
      {"", "", "_~"},
      {"transmitting", "", "transmitting~"},
      {"bob~0123abcd", "", "bob~0123abcd~"},  // looks mapped: mapped itself
      {"bob~0123ABCD", "bob~0123ABCD", ""},
      {longName, "", QString(60, u'长')},
  };
  QSet<QString> folders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.toStdString());
    const QString folder = TUtils::AgentFolderName(c.user);
    // The mapping depends only on the name, so one account reaches the same folder on every call.
    EXPECT_EQ(folder, TUtils::AgentFolderName(c.user));  // the same account, the same folder
    if (!c.kept.isEmpty()) {
      EXPECT_EQ(folder, c.kept);
    } else {
      EXPECT_TRUE(folder.startsWith(c.stem)) << folder.toStdString();
      // A mapped name always ends in "~" and eight lower-case hex digits. This is why
      // "bob~0123abcd" must itself be mapped, while the upper-case form is kept.
      EXPECT_TRUE(QRegularExpression("~[0-9a-f]{8}$").match(folder).hasMatch()) << folder.toStdString();
    }
    // The 240 limit applies to the name as encoded for the file system, not to its character
    // count.
    EXPECT_LE(QFile::encodeName(folder).size(), 240);
    // No result may hold a path separator, a colon or a control character, so it can't reach a
    // deeper path or a drive.
    for (QChar ch : folder) EXPECT_FALSE(ch == u'\\' || ch == u'/' || ch == u':' || ch.unicode() < 0x20);
    EXPECT_NE(folder, ".");
    EXPECT_NE(folder, "..");
    folders.insert(folder);
  }
  // Every case gave a different folder, so no two of these accounts share one.
  EXPECT_EQ(folders.size(), static_cast<qsizetype>(std::size(cases)));
  // Names that differ only where characters were replaced still get folders of their own, and none
  // takes the folder another one was mapped to.
  const QString mapped = TUtils::AgentFolderName("a:b");
  const QStringList others{"a/b", "a\\b", "a_b", mapped};
  for (const QString& other : others)
    EXPECT_NE(TUtils::AgentFolderName(other), mapped) << other.toStdString();
  // A name that is already safe, such as a_b, is kept as it is. The suffix on mapped names is what
  // keeps "a:b" from landing on that folder.
  EXPECT_EQ(TUtils::AgentFolderName("a_b"), "a_b");

  // Each one really is one level inside a folder.
  QTemporaryDir dir;
  for (const auto& c : cases) {
    const QString path = dir.path() + "/" + TUtils::AgentFolderName(c.user);
    // mkdir fails if the name reaches into a missing folder or clashes with an earlier case's
    // folder, so every case must succeed.
    ASSERT_TRUE(QDir().mkdir(path)) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).absoluteDir().absolutePath(), QDir(dir.path()).absolutePath());
  }
  // Hidden is included so that a folder whose name starts with a dot would still be counted. The
  // total must equal the number of cases.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size(),
            static_cast<qsizetype>(std::size(cases)));
}

TEST(Utils, FoldersCreatedAndTestedForWriting) {
  QTemporaryDir dir;
  const QString sub = dir.path() + "/one";
  EXPECT_TRUE(TUtils::CreateFolder(sub));
  // CreateFolder returns false when the folder already exists.
  EXPECT_FALSE(TUtils::CreateFolder(sub));                  // exists already
  // It also returns false when the parent x is missing.
  EXPECT_FALSE(TUtils::CreateFolder(dir.path() + "/x/y"));  // one level only
  // A trailing separator on the path makes no difference to the write check.
  EXPECT_TRUE(TUtils::IsFolderWritable(sub));
  EXPECT_TRUE(TUtils::IsFolderWritable(sub + "/"));
  EXPECT_TRUE(QDir(sub).isEmpty());  // the test file is gone
  EXPECT_FALSE(TUtils::IsFolderWritable(dir.path() + "/missing"));
  QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // The folder is set to owner read and execute only. Root can still write, so the negative check
  // runs only when the file system reports the folder read-only.
  if (!QFileInfo(sub).isWritable()) {  // root may write anyway
    EXPECT_FALSE(TUtils::IsFolderWritable(sub));
  }
  // Write permission is given back so QTemporaryDir can delete the folder.
  QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(Utils, TextHelpers) {
  EXPECT_EQ(TUtils::ProgramVersion(), "1.0");
  // An empty text gives an empty list, not one empty item. Empty items between two separators are
  // kept.
  EXPECT_EQ(TUtils::SplitText("", ","), QStringList());
  EXPECT_EQ(TUtils::SplitText("a,,b", ","), (QStringList{"a", "", "b"}));
  EXPECT_EQ(TUtils::SplitText("a", ","), QStringList{"a"});

  const struct {
    std::int64_t seconds;
    const char* text;
  } durations[] = {{90061, "01-01:01:01"},
                   {59, "00-00:00:59"},
                   {0, "00-00:00:00"},
                   {3723, "00-01:02:03"},
                   {100 * 86400, "100-00:00:00"}};
  // The format is days-hh:mm:ss. 90061 = 86400 + 3600 + 60 + 1 gives 01-01:01:01, and days are not
  // capped at two digits: 8640000 seconds give 100-00:00:00.
  for (const auto& d : durations) EXPECT_EQ(TUtils::FormatDuration(d.seconds), d.text) << d.seconds;
}

TEST(Utils, SystemLanguageCodeHonoursTheOverride) {
  // Both the old value and whether the variable was set at all are saved, so it can be restored or
  // unset after the loop.
  const bool had = qEnvironmentVariableIsSet("U3_ENV_LANGUAGE");
  const QByteArray old = qgetenv("U3_ENV_LANGUAGE");
  const std::pair<const char*, const char*> cases[] = {{"2052", "cz"}, {"4100", "cz"}, {"1028", "x1"},
                                                       {"2070", "pp"}, {"1033", "en"}, {"1087", ""}};
  for (const auto& [id, code] : cases) {
    qputenv("U3_ENV_LANGUAGE", id);
    // An id outside the table, such as 1087, gives an empty code.
    EXPECT_EQ(TUtils::SystemLanguageCode(), code) << id;
  }
  if (had)
    qputenv("U3_ENV_LANGUAGE", old);
  else
    qunsetenv("U3_ENV_LANGUAGE");
}

TEST(Utils, OleDatesAndUnixSeconds) {
  EXPECT_EQ(TUtils::DateTimeToUnix(25569.0), 0);
  // 25569.0 maps to 0, so 25570.5 is one and a half days later: 1.5 × 86400 = 129600 seconds.
  EXPECT_EQ(TUtils::DateTimeToUnix(25570.5), 129600);
  EXPECT_EQ(TUtils::DateTimeToUnix(25569.0 + 0.4 / 86400), 0);  // rounded, not truncated
  // Fractions are rounded to whole seconds: 0.4 s gives 0 and 0.6 s gives 1.
  EXPECT_EQ(TUtils::DateTimeToUnix(25569.0 + 0.6 / 86400), 1);
  EXPECT_DOUBLE_EQ(TUtils::UnixToDateTime(129600), 25570.5);
  const std::int64_t t = 1700000000;
  // A whole number of seconds survives the round trip exactly.
  EXPECT_EQ(TUtils::DateTimeToUnix(TUtils::UnixToDateTime(t)), t);
  EXPECT_GT(TUtils::Now(), 45000.0);  // after 2023
}

TEST(Utils, Md5OfTextsAndFiles) {
  EXPECT_EQ(TUtils::DigestToHex(TUtils::MD5Text("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(TUtils::DigestToHex(TUtils::MD5Text("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // The ANSI (GBK) bytes are hashed, not UTF-8.
  EXPECT_EQ(TUtils::MD5Text(QString::fromUtf8("客")), TUtils::MD5Bytes(QByteArray("\xbf\xcd")));

  QTemporaryDir dir;
  const QString path = dir.path() + "/rec.mp3";
  // 3 MiB plus 17 bytes forces several reads with a short last piece. The i*7 byte pattern means a
  // lost or misplaced piece changes the digest.
  QByteArray big(3 * 1024 * 1024 + 17, '\0');  // larger than one read piece
  for (int i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  Touch(path, big);
  EXPECT_EQ(TUtils::MD5File(path), TUtils::MD5Bytes(big));
  // A missing file yields the digest of empty input rather than an error.
  EXPECT_EQ(TUtils::DigestToHex(TUtils::MD5File(dir.path() + "/missing")),
            "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Utils, UrlDecode) {
  const struct {
    const char* in;
    const char* out;
  } ok[] = {{"a+b%41", "a bA"}, {"%2f%2F", "//"}, {"", ""}, {"plain", "plain"}};
  // "+" becomes a space, and hex digits may be in either case.
  for (const auto& c : ok) EXPECT_EQ(TUtils::URLDecode(QByteArray(c.in)), QByteArray(c.out)) << c.in;
  // An encoded zero byte is kept inside the result rather than ending it.
  EXPECT_EQ(TUtils::URLDecode(QByteArray("%00")), QByteArray(1, '\0'));
  EXPECT_EQ(TUtils::URLDecode(QString("%C4%E3")), QString::fromUtf8("你"));  // GBK bytes

  const struct {
    const char* in;
    const char* error;
  } bad[] = {{"%4", "Invalid URL-encoded string passed to URLDecode."},
             {"abc%", "Invalid URL-encoded string passed to URLDecode."},
             {"%G1", "Invalid HEX digits in string passed to URLDecode."},
             {"%1z", "Invalid HEX digits in string passed to URLDecode."}};
  // A "%" with fewer than two characters after it and a "%" followed by non-hex characters fail
  // with different messages, both as EConvertError.
  for (const auto& c : bad) {
    try {
      TUtils::URLDecode(QByteArray(c.in));
      ADD_FAILURE() << c.in << " decoded";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.in;
    }
  }
}

TEST(Utils, MainThreadAndPlatform) {
  EXPECT_TRUE(TUtils::IsMainThread());
  // Called from a separate async thread, the check reports false.
  EXPECT_FALSE(std::async(std::launch::async, [] { return TUtils::IsMainThread(); }).get());
#ifndef Q_OS_WIN
  // Off Windows, the version checks report false and registry reads return an empty string.
  EXPECT_FALSE(TUtils::IsVistaOrLater());
  EXPECT_FALSE(TUtils::IsWindowsXP());
  EXPECT_EQ(TUtils::ReadRegistryString("HKEY_CURRENT_USER", "Software", "x"), "");
#endif
}
