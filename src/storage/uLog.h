#pragma once
// The diagnostic log: Log({"Connect DB Error:", path}, 2). Entries are kept in a rotating file
// beside the database once tLogManager::Open has been called; before that they are dropped.
// Usable from any thread; never throws, never blocks on anything but the file write.
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>

class TLogItem {
 public:
  TLogItem(const char* s) : FText(QString::fromUtf8(s)) {}
  TLogItem(const std::string& s) : FText(QString::fromStdString(s)) {}
  TLogItem(const QString& s) : FText(s) {}
  TLogItem(int v) : FText(QString::number(v)) {}
  TLogItem(unsigned v) : FText(QString::number(v)) {}
  TLogItem(long v) : FText(QString::number(v)) {}
  TLogItem(unsigned long v) : FText(QString::number(v)) {}
  TLogItem(long long v) : FText(QString::number(v)) {}
  TLogItem(unsigned long long v) : FText(QString::number(v)) {}
  const QString& Text() const { return FText; }

 private:
  QString FText;
};

enum : int { LOG_INFO = 0, LOG_ERROR = 2 };

class tLogManager {
 public:
  // Starts keeping entries in `file` (rotated at 5 MB, 3 files kept). Later calls move the log.
  static bool Open(const QString& file);
  static void Close();
  // The items joined by one blank, as one line; control characters are written as "\\xNN".
  static QString Format(std::initializer_list<TLogItem> values);
  static void Log(std::initializer_list<TLogItem> values, int level = LOG_INFO);
  // Also print entries to standard error (the offscreen program and the tools use it).
  static void SetEcho(bool on);
};

inline void Log(std::initializer_list<TLogItem> values, int level = LOG_INFO) {
  tLogManager::Log(values, level);
}
