/*
 * Loads numbered language strings from tables held as named byte resources, and picks the table
 * for the system's language. Construction first selects language 0 ("en"), loads LANG_EN as a
 * separate fallback, and then tries the system's code, keeping the English table when that fails.
 * GetText looks an index up in the current table and, for an empty result, in the fallback. The
 * system identifier becomes a two-letter code through kIdCodes, then kPrimaryCodes. Outside
 * Windows, the identifier itself comes from the QLocale through kLocaleIds.
 */
#include "uLanguageManager.h"

#include <QtEndian>

#include <algorithm>
#include <array>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

tLanguageManager* LanguageManager = nullptr;

// Language numbers are ours except 0, which is "en" (the language selected at creation).
const tLangRec tLanguageManager::LangRecs[LangRecCount] = {
    {"", "", 1, "ar", "", 0},
    {"", "", 2, "bg", "", 0},
    {"简体中文", "Chinese Simplified", 3, "cz", "zh-Hans", 0},
    {"繁體中文", "Chinese Traditional", 4, "x1", "zh-Hant", 0},
    {"", "", 5, "cs", "", 0},
    {"", "", 6, "da", "", 0},
    {"", "", 7, "de", "", 0},
    {"", "", 8, "et", "", 0},
    {"", "", 9, "el", "", 0},
    {"English", "English", 0, "en", "", 0},
    {"", "", 11, "es", "", 0},
    {"", "", 12, "fr", "", 0},
    {"", "", 13, "he", "", 0},
    {"", "", 14, "it", "", 0},
    {"日本語", "Japanese", 15, "ja", "", 0},
    {"", "", 16, "ko", "", 0},
    {"", "", 17, "lv", "", 0},
    {"", "", 18, "lt", "", 0},
    {"", "", 19, "hu", "", 0},
    {"", "", 20, "nl", "", 0},
    {"", "", 21, "no", "", 0},
    {"", "", 22, "pl", "", 0},
    {"", "", 23, "pt", "pt-BR", 0},
    {"", "", 24, "pp", "pt", 0},
    {"", "", 25, "ro", "", 0},
    {"", "", 26, "ru", "", 0},
    {"", "", 27, "fi", "", 0},
    {"", "", 28, "sv", "", 0},
    {"", "", 29, "th", "", 0},
    {"", "", 30, "tr", "", 0},
    {"", "", 31, "WW", "", 0},
    {"", "", 32, "xx", "", 0},
};

namespace {

// Pairs an identifier with a language code. kIdCodes matches the whole identifier, kPrimaryCodes
// only its low ten bits.
struct TIdCode {
  int Id;
  const char* Code;
};

// Identifiers that map one by one.
constexpr TIdCode kIdCodes[] = {
    {2052, "cz"},
    {4100, "cz"},
    {1028, "x1"},
    {3076, "x1"},
    {5124, "x1"},
    {2070, "pp"},
    {1046, "pt"},
    {1026, "bg"},
    {1027, "ca"},
    {1029, "cs"},
    {1030, "da"},
    {1032, "el"},
    {1035, "fi"},
    {1037, "he"},
    {1038, "hu"},
    {1039, "is"},
    {1040, "it"},
    {2064, "it"},
    {1041, "ja"},
    {1042, "ko"},
    {2066, "ko"},
    {1043, "nl"},
    {2067, "nl"},
    {1044, "no"},
    {2068, "no"},
    {1045, "pl"},
    {1048, "ro"},
    {1049, "ru"},
    {1051, "sk"},
    {1052, "sq"},
    {1053, "sv"},
    {2077, "sv"},
    {1054, "th"},
    {1055, "tr"},
    {1056, "ur"},
    {2080, "ur"},
    {1057, "id"},
    {1058, "uk"},
    {1059, "be"},
    {1060, "sl"},
    {1061, "et"},
    {1062, "lv"},
    {1063, "lt"},
    {2087, "lt"},
    {1065, "fa"},
    {1066, "vi"},
    {1067, "hy"},
    {1068, "az"},
    {2092, "az"},
    {1069, "eu"},
    {1071, "mk"},
    {1072, "sx"},
    {1074, "tn"},
    {1076, "zh"},
    {1077, "zu"},
    {1078, "af"},
    {1079, "ka"},
    {1080, "fo"},
    {1081, "hi"},
    {1082, "mt"},
    {1086, "ms"},
    {2110, "ms"},
    {1088, "ky"},
    {1089, "sw"},
    {1091, "uz"},
    {2115, "uz"},
    {1092, "tt"},
    {1093, "bn"},
    {1094, "pa"},
    {1095, "gu"},
    {1097, "ta"},
    {1098, "te"},
    {1099, "kn"},
    {1100, "ml"},
    {1102, "mr"},
    {1103, "sa"},
    {1104, "mn"},
    {1106, "cy"},
    {1109, "my"},
    {1110, "gl"},
    {1132, "st"},
    {1153, "mi"},
    {4122, "hr"},
    {5146, "bs"},
    // Serbian, Latin and Cyrillic, in its countries.
    {2074, "sr"},
    {3098, "sr"},
    {6170, "sr"},
    {7194, "sr"},
    {9242, "sr"},
    {10266, "sr"},
    {11290, "sr"},
    {12314, "sr"},
};

// Languages whose every regional identifier gives the code: keyed by the primary language.
constexpr TIdCode kPrimaryCodes[] = {
    {0x01, "ar"}, {0x07, "de"}, {0x09, "en"}, {0x0A, "es"}, {0x0C, "fr"}, {0x3B, "se"}, {0x6B, "qu"},
};

// Maps a QLocale language to the identifier LanguageIdFromLocale returns for it; the first
// matching row wins.
struct TLocaleId {
  QLocale::Language Language;
  int Id;
};

// The default identifier of each language the code table knows.
constexpr TLocaleId kLocaleIds[] = {
    {QLocale::Arabic, 1025},
    {QLocale::Bulgarian, 1026},
    {QLocale::Catalan, 1027},
    {QLocale::Czech, 1029},
    {QLocale::Danish, 1030},
    {QLocale::German, 1031},
    {QLocale::Greek, 1032},
    {QLocale::English, 1033},
    {QLocale::Spanish, 1034},
    {QLocale::Finnish, 1035},
    {QLocale::French, 1036},
    {QLocale::Hebrew, 1037},
    {QLocale::Hungarian, 1038},
    {QLocale::Icelandic, 1039},
    {QLocale::Italian, 1040},
    {QLocale::Japanese, 1041},
    {QLocale::Korean, 1042},
    {QLocale::Dutch, 1043},
    {QLocale::NorwegianBokmal, 1044},
    {QLocale::NorwegianNynorsk, 2068},
    {QLocale::Polish, 1045},
    {QLocale::Romanian, 1048},
    {QLocale::Russian, 1049},
    {QLocale::Croatian, 1050},
    {QLocale::Slovak, 1051},
    {QLocale::Albanian, 1052},
    {QLocale::Swedish, 1053},
    {QLocale::Thai, 1054},
    {QLocale::Turkish, 1055},
    {QLocale::Urdu, 1056},
    {QLocale::Indonesian, 1057},
    {QLocale::Ukrainian, 1058},
    {QLocale::Belarusian, 1059},
    {QLocale::Slovenian, 1060},
    {QLocale::Estonian, 1061},
    {QLocale::Latvian, 1062},
    {QLocale::Lithuanian, 1063},
    {QLocale::Persian, 1065},
    {QLocale::Vietnamese, 1066},
    {QLocale::Armenian, 1067},
    {QLocale::Azerbaijani, 1068},
    {QLocale::Basque, 1069},
    {QLocale::Macedonian, 1071},
    {QLocale::SouthernSotho, 1072},
    {QLocale::Tswana, 1074},
    {QLocale::Xhosa, 1076},
    {QLocale::Zulu, 1077},
    {QLocale::Afrikaans, 1078},
    {QLocale::Georgian, 1079},
    {QLocale::Faroese, 1080},
    {QLocale::Hindi, 1081},
    {QLocale::Maltese, 1082},
    {QLocale::NorthernSami, 1083},
    {QLocale::Malay, 1086},
    {QLocale::Kyrgyz, 1088},
    {QLocale::Swahili, 1089},
    {QLocale::Uzbek, 1091},
    {QLocale::Tatar, 1092},
    {QLocale::Bangla, 1093},
    {QLocale::Punjabi, 1094},
    {QLocale::Gujarati, 1095},
    {QLocale::Tamil, 1097},
    {QLocale::Telugu, 1098},
    {QLocale::Kannada, 1099},
    {QLocale::Malayalam, 1100},
    {QLocale::Marathi, 1102},
    {QLocale::Sanskrit, 1103},
    {QLocale::Mongolian, 1104},
    {QLocale::Welsh, 1106},
    {QLocale::Burmese, 1109},
    {QLocale::Galician, 1110},
    {QLocale::Quechua, 1131},
    {QLocale::NorthernSotho, 1132},
    {QLocale::Maori, 1153},
    {QLocale::Serbian, 2074},
    {QLocale::Bosnian, 5146},
};

// Reads a signed 32-bit little-endian value at byte offset at. The caller must already have
// checked that at + 4 lies within data.
qint32 ReadInt(const QByteArray& data, int at) {
  return qFromLittleEndian<qint32>(data.constData() + at);
}

}  // namespace

tLanguageManager::tLanguageManager() {
  for (std::size_t i = 0; i < ZelkLangResourceCount; ++i) {
    const TLangResource& r = ZelkLangResources[i];
    // fromRawData wraps the embedded bytes without copying them, so those bytes must stay alive as
    // long as the manager.
    FResources.emplace_back(
        QString::fromLatin1(r.Name),
        QByteArray::fromRawData(reinterpret_cast<const char*>(r.Data), static_cast<qsizetype>(r.Size)));
  }
  // The order matters: SelectLanguageNo(0) makes "en" current, so a table is loaded even when the
  // system's language has none. SetLanguage below changes nothing when it fails.
  SelectLanguageNo(0);
  // Resource names match case-insensitively, so this holds the same bytes as "lang_en". It is kept
  // as a second table that SetLanguage never replaces.
  FFallback = LoadTable(QStringLiteral("LANG_EN"));
  SetLanguage(SystemLanguageCode());
}

tLanguageManager::tLanguageManager(TLangResources resources) : FResources(std::move(resources)) {
  SelectLanguageNo(0);
  FFallback = LoadTable(QStringLiteral("LANG_EN"));
  SetLanguage(SystemLanguageCode());
}

tLanguageManager::TTable tLanguageManager::LoadTable(const QString& name) const {
  TTable t;
  auto it = std::find_if(FResources.begin(), FResources.end(),
                         [&](const auto& r) { return r.first.compare(name, Qt::CaseInsensitive) == 0; });
  if (it == FResources.end()) return t;
  const QByteArray& data = it->second;
  // A table that does not hold together counts as missing rather than being read past its end.
  if (data.size() < 28) return t;
  // Held as qint64 so that 4 * (highest + 1) cannot overflow. For example, highest 99 with the
  // index at 28 needs at least 428 bytes.
  const qint64 highest = ReadInt(data, 16), indexOffset = ReadInt(data, 20), textOffset = ReadInt(data, 24);
  if (highest < 0 || indexOffset < 28 || textOffset < 0 || textOffset > data.size() ||
      indexOffset + 4 * (highest + 1) > data.size())
    return t;
  t.Data = data;
  t.Highest = static_cast<int>(highest);
  t.IndexOffset = static_cast<int>(indexOffset);
  t.TextOffset = static_cast<int>(textOffset);
  return t;
}

QString tLanguageManager::TTable::Lookup(int index, int limit) const {
  if (!Valid() || index < 0 || index >= limit) return {};
  // Each index entry is a 4-byte offset into the text area, counted from TextOffset.
  const qint32 entry = ReadInt(Data, IndexOffset + 4 * index);
  if (entry < 0) return {};  // -3 and -2: no text
  const qsizetype start = qsizetype(TextOffset) + entry;
  if (start >= Data.size()) return {};
  // The text runs to the next NUL or, without one, to the end of the data, and is decoded as
  // UTF-8.
  qsizetype end = Data.indexOf('\0', start);
  if (end < 0) end = Data.size();
  return QString::fromUtf8(Data.constData() + start, end - start);
}

QString tLanguageManager::GetText(int index) const {
  if (!FCurrent.Valid()) return QStringLiteral("*******");
  // An empty text, whether missing or stored empty, falls through to the fallback.
  QString text = FCurrent.Lookup(index, FCurrent.Highest + 1);
  // The fallback is consulted below its highest index only.
  if (text.isEmpty()) text = FFallback.Lookup(index, FFallback.Highest);
  // The order is required: every bar first becomes a carriage return, so an escaped bar now reads
  // backslash plus carriage return, and the next line turns that back into a bar. "a|b\|c" gives
  // "a", CR, "b|c".
  text.replace(QLatin1Char('|'), QLatin1Char('\r'));
  text.replace(QLatin1String("\\\r"), QLatin1String("|"));
  return text;
}

bool tLanguageManager::SetLanguage(const QString& code) {
  QString wanted = code;
  if (wanted.isEmpty()) wanted = SystemLanguageCode();
  if (wanted.isEmpty()) wanted = QStringLiteral("en");
  // The code must equal a record's Code exactly, case-sensitively, while LoadTable matches the
  // resource name case-insensitively.
  const auto rec = std::find_if(std::begin(LangRecs), std::end(LangRecs),
                                [&](const tLangRec& r) { return wanted == QLatin1String(r.Code); });
  if (rec == std::end(LangRecs)) return false;
  TTable table = LoadTable(QStringLiteral("lang_") + wanted);
  // FCurrent, FCode and FLangNo change together, and only after both checks pass.
  if (!table.Valid()) return false;
  FCurrent = std::move(table);
  FCode = QString::fromLatin1(rec->Code);
  FLangNo = rec->LangNo;
  return true;
}

bool tLanguageManager::SelectLanguageNo(int no) {
  const auto rec = std::find_if(std::begin(LangRecs), std::end(LangRecs),
                                [&](const tLangRec& r) { return r.LangNo == no; });
  // LangNo 0 belongs to the "en" record, which the constructors use to start in English.
  return rec != std::end(LangRecs) && SetLanguage(QString::fromLatin1(rec->Code));
}

QString tLanguageManager::LanguageCodeFromId(int id) {
  // Exact identifiers are tried before any primary-language row.
  for (const auto& e : kIdCodes) {
    if (e.Id == id) return QString::fromLatin1(e.Code);
  }
  // Only 16-bit identifiers reach the primary rows, which compare the low ten bits: 3079 (0x0C07)
  // & 0x3FF is 0x07, giving "de". Unknown identifiers, 0 included, give an empty code.
  if (id > 0 && id <= 0xFFFF) {
    for (const auto& e : kPrimaryCodes) {
      if ((id & 0x3FF) == e.Id) return QString::fromLatin1(e.Code);
    }
  }
  return {};
}

int tLanguageManager::LanguageIdFromLocale(const QLocale& locale) {
  switch (locale.language()) {
    case QLocale::Chinese:
      // Chinese is chosen by territory and, for any other territory, by script: traditional script
      // gives 1028 (code "x1"), anything else 2052 ("cz").
      switch (locale.territory()) {
        case QLocale::China:
          return 2052;
        case QLocale::Singapore:
          return 4100;
        case QLocale::Taiwan:
          return 1028;
        case QLocale::HongKong:
          return 3076;
        case QLocale::Macao:
          return 5124;
        default:
          return locale.script() == QLocale::TraditionalChineseScript ? 1028 : 2052;
      }
    case QLocale::Portuguese:
      // Portugal gives 2070 ("pp"); every other territory gives 1046 ("pt").
      return locale.territory() == QLocale::Portugal ? 2070 : 1046;
    default:
      break;
  }
  for (const auto& e : kLocaleIds) {
    if (e.Language == locale.language()) return e.Id;
  }
  // 0 for an unlisted language, which LanguageCodeFromId turns into an empty code.
  return 0;
}

int tLanguageManager::SystemLanguageId() {
#ifdef Q_OS_WIN
  return GetUserDefaultLangID();
#else
  return LanguageIdFromLocale(QLocale::system());
#endif
}

QString tLanguageManager::SystemLanguageCode() {
  int id = SystemLanguageId();
  const QString env = qEnvironmentVariable("U3_ENV_LANGUAGE");
  // The override is read only when it has 1 to 254 characters. It must be an optional sign
  // followed by digits only, and toInt must succeed, so "+" alone or a value beyond int is
  // ignored. "2052" selects "cz"; "0x804" is ignored.
  if (!env.isEmpty() && env.size() <= 254) {
    // A plain decimal number only; anything else leaves the system's identifier.
    const bool digits = std::all_of(env.begin() + (env[0] == '-' || env[0] == '+' ? 1 : 0), env.end(),
                                    [](QChar c) { return c >= '0' && c <= '9'; });
    bool ok = false;
    const int value = env.toInt(&ok, 10);
    if (digits && ok) id = value;
  }
  // An empty result makes SetLanguage fall back to "en".
  return LanguageCodeFromId(id);
}
