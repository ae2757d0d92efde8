// The generated tables, byte for byte, as the build leaves them in build/lang.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <map>
#include <set>

#include "uLanguageManager.h"

namespace {

QByteArray ReadTable(const char* name) {
  QFile f(QStringLiteral(ZELK_BINARY_DIR "/lang/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

qint32 Int(const QByteArray& t, int at) {
  return qFromLittleEndian<qint32>(t.constData() + at);
}

// Index -> text of a table, checking on the way that every entry points at the start of a
// zero-terminated UTF-8 text and that the text block holds each distinct text exactly once.
std::map<int, QString> CheckAndRead(const QByteArray& t, const char* name) {
  SCOPED_TRACE(name);
  std::map<int, QString> texts;
  EXPECT_EQ(t.left(4), QByteArray("TQLG"));
  EXPECT_EQ(t.mid(4, 8), QByteArray("\x02"
                                    "en\0\0\0\0\0",
                                    8));
  EXPECT_EQ(Int(t, 12), t.size());
  EXPECT_EQ(Int(t, 16), 125);
  EXPECT_EQ(Int(t, 20), 28);
  EXPECT_EQ(Int(t, 24), 532);
  if (t.size() <= 532) return texts;

  const QByteArray block = t.mid(532);
  EXPECT_EQ(block.back(), '\0');
  std::set<qint32> starts;  // every text in the block, in order
  std::set<QByteArray> distinct;
  for (qsizetype pos = 0; pos < block.size();) {
    const qsizetype end = block.indexOf('\0', pos);
    if (end < 0) break;
    starts.insert(static_cast<qint32>(pos));
    const QByteArray text = block.mid(pos, end - pos);
    EXPECT_TRUE(distinct.insert(text).second) << "stored twice: " << text.toStdString();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(text);
    EXPECT_FALSE(utf8.hasError()) << "not UTF-8 at " << pos;
    pos = end + 1;
  }

  std::set<int> noEntry{0, 16};
  for (int i = 84; i <= 90; ++i) noEntry.insert(i);
  for (int i = 95; i <= 100; ++i) noEntry.insert(i);
  for (int i = 102; i <= 120; ++i) noEntry.insert(i);
  std::set<qint32> used;
  for (int i = 0; i <= 125; ++i) {
    const qint32 e = Int(t, 28 + 4 * i);
    if (i == 51) {
      EXPECT_EQ(e, -2);
    } else if (noEntry.count(i)) {
      EXPECT_EQ(e, -3) << "index " << i;
    } else if (!starts.count(e)) {
      ADD_FAILURE() << "index " << i << ": entry " << e << " is not the start of a text";
    } else {
      used.insert(e);
      texts[i] = QString::fromUtf8(block.constData() + e);
    }
  }
  EXPECT_EQ(used, starts) << "a text that no index uses";
  return texts;
}

}  // namespace

TEST(LanguageTables, LayoutOfBothTables) {
  const QByteArray cz = ReadTable("LANG_CZ"), en = ReadTable("LANG_EN");
  const auto czTexts = CheckAndRead(cz, "LANG_CZ");
  const auto enTexts = CheckAndRead(en, "LANG_EN");
  EXPECT_EQ(czTexts.size(), 91u);
  EXPECT_EQ(cz.size(), en.size());
  // Both tables keep the size they have always shipped with (the rights notice is worded to it).
  EXPECT_EQ(cz.size(), 2826);

  // The tables differ only in which pair of account labels carries the asterisk.
  const std::map<int, std::pair<const char*, const char*>> differ{
      {30, {"客席账号*", "客席账号"}},
      {31, {"登录密码*", "登录密码"}},
      {38, {"客席账号", "客席账号*"}},
      {39, {"登陆密码", "登陆密码*"}},
  };
  for (const auto& [i, text] : czTexts) {
    auto d = differ.find(i);
    if (d == differ.end()) {
      EXPECT_EQ(enTexts.at(i), text) << "index " << i;
    } else {
      EXPECT_EQ(text, QString::fromUtf8(d->second.first)) << "index " << i;
      EXPECT_EQ(enTexts.at(i), QString::fromUtf8(d->second.second)) << "index " << i;
    }
  }

  const std::map<int, const char*> spot{
      {1, "-"},
      {15, "服务运行中...监听IP地址:%s"},
      {69,
       "<span class=\"MediumHeading\">没有客席账号</span> "
       "<a href=\"vexlor?action:createuser\">创建账号</a>"},
      {70, " 坐席列表 "},
      {71, " 今日通话 "},
      {72, " 通话记录管理"},
      {125, "创建时间"},
  };
  for (const auto& [i, text] : spot) EXPECT_EQ(czTexts.at(i), QString::fromUtf8(text)) << "index " << i;
  EXPECT_FALSE(czTexts.at(8).isEmpty());
  EXPECT_TRUE(czTexts.at(94).contains(QLatin1String("2026")));

  // Identical texts share one entry.
  EXPECT_EQ(Int(cz, 28 + 4 * 91), Int(cz, 28 + 4 * 92));
  EXPECT_EQ(Int(cz, 28 + 4 * 91), Int(cz, 28 + 4 * 101));
  EXPECT_EQ(Int(cz, 28 + 4 * 17), Int(cz, 28 + 4 * 23));
  EXPECT_EQ(Int(cz, 28 + 4 * 22), Int(cz, 28 + 4 * 123));
  EXPECT_EQ(Int(en, 28 + 4 * 17), Int(en, 28 + 4 * 30));
}

TEST(LanguageTables, EmbeddedTablesAreTheFiles) {
  ASSERT_EQ(ZelkLangResourceCount, 2u);
  for (std::size_t i = 0; i < ZelkLangResourceCount; ++i) {
    const TLangResource& r = ZelkLangResources[i];
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(r.Data), static_cast<qsizetype>(r.Size)),
              ReadTable(r.Name))
        << r.Name;
  }
}
