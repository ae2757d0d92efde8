#pragma once
// INI file with the private-profile semantics the configuration relies on: case-insensitive
// sections and keys, "0x" hexadecimal integers, "1"/"0" Booleans, ANSI text, and a write that
// changes only its own key: every other section, key, comment and blank line survives.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  explicit TIniFile(const QString& fileName) : FFileName(fileName) {}
  const QString& FileName() const { return FFileName; }

  bool ValueExists(const QString& section, const QString& key) const;
  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  int ReadInteger(const QString& section, const QString& key, int def) const;
  bool ReadBool(const QString& section, const QString& key, bool def) const;

  // Each write goes to the file at once; a failure raises EIniFileException naming the file.
  void WriteString(const QString& section, const QString& key, const QString& value);
  void WriteInteger(const QString& section, const QString& key, int value);
  void WriteBool(const QString& section, const QString& key, bool value);

  // The profile rules for integers: optional sign, decimal digits, or "0x"/"0X" and hex digits.
  static bool ParseInteger(const QString& text, int& value);

 private:
  QList<QByteArray> ReadLines() const;
  bool Lookup(const QString& section, const QString& key, QString* value) const;

  QString FFileName;
};
