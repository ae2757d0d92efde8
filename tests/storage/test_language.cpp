/*
 * Tests tLanguageManager, which chooses a text table by a language identifier taken from the
 * U3_ENV_LANGUAGE variable or from the system. It reads texts by index from named binary tables,
 * shown in the layout MakeTable builds, and falls back to the LANG_EN table where the current
 * table has nothing. It turns bars into carriage returns and maps identifiers and locales to short
 * codes. TEnvLanguage sets the variable for one scope, and each manager is created after the
 * variable is set because creation picks the table.
 */
#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>

#include <map>
#include <optional>

#include "uLanguageManager.h"

namespace {

// Sets (or clears) U3_ENV_LANGUAGE for one scope.
class TEnvLanguage {
 public:
  // The previous state is recorded before changing anything, so the destructor can put back
  // exactly what the variable was, including being unset.
  explicit TEnvLanguage(std::optional<QByteArray> value)
      : had_(qEnvironmentVariableIsSet(kName)), old_(qgetenv(kName)) {
    if (value)
      qputenv(kName, *value);
    else
      qunsetenv(kName);
  }
  ~TEnvLanguage() {
    if (had_)
      qputenv(kName, old_);
    else
      qunsetenv(kName);
  }

 private:
  static constexpr const char* kName = "U3_ENV_LANGUAGE";
  bool had_;
  QByteArray old_;
};

// A small table in the shipped layout: indices absent from `texts` get -3, null texts -2.
QByteArray MakeTable(int highest, const std::map<int, const char*>& texts) {
  // Layout: a 28-byte header, then one 4-byte entry per index from 0 to `highest`, then the texts.
  // For example, highest 6 gives texts starting at 28 + 4*7 = 56.
  const int textOffset = 28 + 4 * (highest + 1);
  QByteArray t(textOffset, '\0');
  // Every integer in the table is written little-endian.
  auto put = [&t](int at, qint32 v) { qToLittleEndian(v, t.data() + at); };
  std::memcpy(t.data(), "TQLG", 4);
  t[4] = 2;  // the code "en"
  t[5] = 'e';
  t[6] = 'n';
  put(16, highest);
  // Header fields: the highest index at 16, the start of the entries at 20 and the start of the
  // texts at 24.
  put(20, 28);
  put(24, textOffset);
  for (int i = 0; i <= highest; ++i) {
    auto it = texts.find(i);
    if (it == texts.end()) {
      put(28 + 4 * i, -3);
    } else if (!it->second) {
      put(28 + 4 * i, -2);
    } else {
      // Each entry holds its text's offset from the start of the texts; every text is followed by
      // a zero byte.
      put(28 + 4 * i, static_cast<qint32>(t.size() - textOffset));
      t.append(it->second).append('\0');
    }
  }
  // The total size is written last, after all the texts have been appended.
  put(12, static_cast<qint32>(t.size()));
  return t;
}

QString U(const char* s) {
  return QString::fromUtf8(s);
}

}  // namespace

TEST(LanguageManager, GetTextWithShippedTables) {
  struct Case {
    const char* env;  // which table creation picks
    int index;
    const char* text;
  };
  // Cases come from the shipped tables. The two tables can differ at an index (30, 39) or agree
  // (125), and empty slots or indices out of range give "".
  const Case cases[] = {
      {"2052", 125, "创建时间"}, {"1033", 125, "创建时间"}, {"2052", 126, ""},
      {"1033", 126, ""},         {"2052", 51, ""},          {"1033", 51, ""},
      {"2052", 0, ""},           {"1033", 16, ""},          {"2052", 255, ""},
      {"2052", -1, ""},          {"2052", 30, "客席账号*"}, {"1033", 30, "客席账号"},
      {"2052", 39, "登陆密码"},  {"1033", 39, "登陆密码*"}, {"2052", 71, " 今日通话 "},
  };
  for (const Case& c : cases) {
    TEnvLanguage env(QByteArray(c.env));
    tLanguageManager lm;
    EXPECT_EQ(lm.GetText(c.index), U(c.text)) << "U3_ENV_LANGUAGE=" << c.env << " index " << c.index;
  }
}

TEST(LanguageManager, LineBreaksAndFallback) {
  TEnvLanguage env(QByteArray("2052"));
  const QByteArray cz = MakeTable(6, {{1, "A|B"}, {2, "A\\|B"}, {3, "|x\\|y|"}, {4, nullptr}, {5, "cz5"}});
  const QByteArray en = MakeTable(8, {{4, "en4"}, {5, "en5"}, {6, "en6"}, {7, "en7"}, {8, "en8"}});
  // Resources are given as table name to bytes; here the current table is "cz" with "en" as the
  // fallback.
  tLanguageManager lm({{"LANG_CZ", cz}, {"LANG_EN", en}});
  ASSERT_EQ(lm.LanguageCode(), QString("cz"));
  const std::pair<int, const char*> cases[] = {
      {1, "A\rB"},     // "|" breaks the line
      {2, "A|B"},      // "\|" keeps a bar
      {3, "\rx|y\r"},  // both, at the ends too
      {4, "en4"},      // empty slot: the fallback's text
      {5, "cz5"},      // the current table wins
      {6, "en6"},      // no entry (-3) in the current table
      {7, "en7"},      // beyond the current table
      {8, ""},         // the fallback is read below its highest index only
      {9, ""},
  };
  for (const auto& [index, text] : cases) EXPECT_EQ(lm.GetText(index), U(text)) << "index " << index;
}

TEST(LanguageManager, NoTableGivesAsterisks) {
  TEnvLanguage env(QByteArray("2052"));
  // With no table at all, every index gives seven asterisks.
  EXPECT_EQ(tLanguageManager(TLangResources{}).GetText(3), QString("*******"));
  // Without LANG_EN nothing is loaded on a system that is not Chinese.
  {
    TEnvLanguage en(QByteArray("1033"));
    tLanguageManager lm({{"LANG_CZ", MakeTable(3, {{3, "x"}})}});
    EXPECT_FALSE(lm.HasTable());
    EXPECT_EQ(lm.GetText(3), QString("*******"));
  }
  // A table cut short counts as missing instead of being read past its end.
  const QByteArray whole = MakeTable(125, {{125, "x"}});
  // MakeTable(125) puts its texts at 28 + 4*126 = 532, so 300 bytes stop inside the entries and
  // the table is treated as absent.
  tLanguageManager cut({{"LANG_EN", whole.left(300)}});
  EXPECT_EQ(cut.GetText(125), QString("*******"));
}

TEST(LanguageManager, SetLanguage) {
  TEnvLanguage env(QByteArray("1033"));
  tLanguageManager lm;
  ASSERT_EQ(lm.LanguageCode(), QString("en"));
  EXPECT_EQ(lm.LanguageNo(), 0);
  // Known code without a table, unknown code: nothing changes.
  for (const char* code : {"ja", "xx", "x1", "zz", "lang_cz"}) {
    EXPECT_FALSE(lm.SetLanguage(code)) << code;
    EXPECT_EQ(lm.LanguageCode(), QString("en")) << code;
    EXPECT_EQ(lm.GetText(30), U("客席账号")) << code;
  }
  EXPECT_TRUE(lm.SetLanguage("cz"));
  EXPECT_EQ(lm.LanguageCode(), QString("cz"));
  EXPECT_EQ(lm.GetText(30), U("客席账号*"));
  EXPECT_TRUE(lm.SetLanguage("en"));
  EXPECT_EQ(lm.GetText(30), U("客席账号"));
  {
    // No code: the system's language.
    TEnvLanguage cz(QByteArray("4100"));
    // With no argument the code comes from the system language, here taken from the variable.
    EXPECT_TRUE(lm.SetLanguage());
    EXPECT_EQ(lm.LanguageCode(), QString("cz"));
  }
  // Table names are matched without regard to case.
  tLanguageManager lower({{"lang_en", MakeTable(2, {{2, "en"}})}, {"Lang_Cz", MakeTable(2, {{2, "cz"}})}});
  EXPECT_EQ(lower.GetText(2), QString("en"));
  EXPECT_TRUE(lower.SetLanguage("cz"));
  EXPECT_EQ(lower.GetText(2), QString("cz"));
}

TEST(LanguageManager, SystemLanguageCodeOverride) {
  QString system;
  {
    TEnvLanguage none(std::nullopt);
    // The system value read with the variable unset is what every malformed value below must fall
    // back to.
    system = tLanguageManager::SystemLanguageCode();
    EXPECT_EQ(system, tLanguageManager::LanguageCodeFromId(tLanguageManager::SystemLanguageId()));
  }
  const std::pair<const char*, QString> cases[] = {
      {"2052", "cz"},          {"1033", "en"}, {"1046", "pt"},    {"+2070", "pp"},   {"-5", ""},
      {"abc", system},         {"", system},   {"12abc", system}, {" 2052", system}, {"0x804", system},
      {"99999999999", system},  // out of range is not a number either
  };
  for (const auto& [value, code] : cases) {
    TEnvLanguage env{QByteArray(value)};
    EXPECT_EQ(tLanguageManager::SystemLanguageCode(), code) << "U3_ENV_LANGUAGE=" << value;
  }
  const QByteArray tooLong(255, '1');
  TEnvLanguage env(tooLong);
  // A 255-digit value also falls back to the system language.
  EXPECT_EQ(tLanguageManager::SystemLanguageCode(), system);
}

TEST(LanguageManager, CreationFollowsTheSystemLanguage) {
  // Only "cz" and "en" tables exist, so creation ends on "en" for identifiers such as 1028, even
  // though LanguageCodeFromId gives "x1" for it.
  const std::pair<const char*, const char*> cases[] = {{"2052", "cz"}, {"4100", "cz"}, {"1033", "en"},
                                                       {"1028", "en"}, {"1041", "en"}, {"0", "en"}};
  for (const auto& [id, code] : cases) {
    TEnvLanguage env{QByteArray(id)};
    tLanguageManager lm;
    EXPECT_EQ(lm.LanguageCode(), QString(code)) << id;
    EXPECT_EQ(lm.GetText(31), U(QString(code) == "cz" ? "登录密码*" : "登录密码")) << id;
  }
}

TEST(LanguageManager, IdentifierToCode) {
  // Several identifiers share a code. Some known identifiers map to "", and any value outside 16
  // bits gives "".
  const std::pair<int, const char*> cases[] = {
      {2052, "cz"}, {4100, "cz"},         {1028, "x1"}, {3076, "x1"}, {5124, "x1"}, {2070, "pp"},
      {1046, "pt"}, {1033, "en"},         {2057, "en"}, {3081, "en"}, {1025, "ar"}, {14337, "ar"},
      {3082, "es"}, {2055, "de"},         {3084, "fr"}, {2107, "se"}, {3179, "qu"}, {2064, "it"},
      {2068, "no"}, {2077, "sv"},         {2087, "lt"}, {1076, "zh"}, {2074, "sr"}, {3098, "sr"},
      {9242, "sr"}, {4122, "hr"},         {5146, "bs"}, {1153, "mi"}, {1050, ""},   {1041, "ja"},
      {1042, "ko"}, {1049, "ru"},         {4, ""},      {31748, ""},  {1087, ""},   {0, ""},
      {-1, ""},     {1033 + 0x10000, ""},
  };
  for (const auto& [id, code] : cases)
    EXPECT_EQ(tLanguageManager::LanguageCodeFromId(id), QString(code)) << id;
}

TEST(LanguageManager, IdentifierFromLocale) {
  const std::pair<const char*, int> cases[] = {
      {"zh_CN", 2052}, {"zh_SG", 4100}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_MO", 5124}, {"pt_PT", 2070},
      {"pt_BR", 1046}, {"pt_AO", 1046}, {"en_US", 1033}, {"en_GB", 1033}, {"de_AT", 1031}, {"ja_JP", 1041},
      {"nb_NO", 1044}, {"nn_NO", 2068}, {"sr_RS", 2074}, {"C", 0},
  };
  // The "C" locale gives identifier 0.
  for (const auto& [name, id] : cases)
    EXPECT_EQ(tLanguageManager::LanguageIdFromLocale(QLocale(QString::fromLatin1(name))), id) << name;
}
