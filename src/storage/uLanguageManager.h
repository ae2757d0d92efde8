#pragma once
// Language strings: every operator text is fetched by number from the current language table,
// with LANG_EN as the fallback. The tables are embedded by the build (tools/langgen).
#include <QByteArray>
#include <QLocale>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

// One embedded table; the array is generated into build/lang/lang_tables.cpp.
struct TLangResource {
  const char* Name;
  const unsigned char* Data;
  std::size_t Size;
};
extern const TLangResource ZelkLangResources[];
extern const std::size_t ZelkLangResourceCount;

// A known language. Only the four languages with a table or a name of their own carry display
// names; the culture code only where it differs from the code.
struct tLangRec {
  const char* NativeName;
  const char* EnglishName;
  int LangNo;
  const char* Code;
  const char* Culture;
  unsigned Flags;
};

// Table resources by name ("LANG_EN"), bytes read in place.
using TLangResources = std::vector<std::pair<QString, QByteArray>>;

class tLanguageManager {
 public:
  static constexpr int LangRecCount = 32;
  static const tLangRec LangRecs[LangRecCount];

  // The embedded tables; picks the system's language.
  tLanguageManager();
  // Any set of tables (or none), for tests.
  explicit tLanguageManager(TLangResources resources);

  // Language string `index`: from the current table, else the fallback; "|" becomes a line
  // break, "\|" a bar. "*******" when no table is loaded.
  QString GetText(int index) const;
  // Makes the table "lang_" + code current when the code is known and its table exists; an
  // empty code means the system's language ("en" when it has none). False: nothing changed.
  bool SetLanguage(const QString& code = QString());
  QString LanguageCode() const { return FCode; }
  int LanguageNo() const { return FLangNo; }
  bool HasTable() const { return FCurrent.Valid(); }

  // Two-letter code of the system's language; "U3_ENV_LANGUAGE" (a decimal identifier) overrides.
  static QString SystemLanguageCode();
  // The system's language identifier (Windows LANGID; elsewhere derived from the locale).
  static int SystemLanguageId();
  static int LanguageIdFromLocale(const QLocale& locale);
  static QString LanguageCodeFromId(int id);

 private:
  struct TTable {
    QByteArray Data;
    int Highest = -1;
    int IndexOffset = 0;
    int TextOffset = 0;
    bool Valid() const { return Highest >= 0; }
    // Text of `index` when index < limit; empty for no entry.
    QString Lookup(int index, int limit) const;
  };

  TTable LoadTable(const QString& name) const;
  bool SelectLanguageNo(int no);

  TLangResources FResources;
  TTable FCurrent;
  TTable FFallback;
  QString FCode = QStringLiteral("en");
  int FLangNo = 0;
};

// Created by the program at start-up, before any window.
extern tLanguageManager* LanguageManager;

// The language strings by name (lsServerStartFailed...), generated with the tables.
#include "uLangStrings.h"
