#include "uIniFile.h"

#include "uCodePage.h"

#include <QFile>
#include <QSaveFile>

namespace {
bool IsSectionLine(const QString& trimmed, QString* name) {
  if (!trimmed.startsWith(QLatin1Char('['))) return false;
  const int close = trimmed.indexOf(QLatin1Char(']'));
  if (close < 0) return false;
  if (name) *name = trimmed.mid(1, close - 1).trimmed();
  return true;
}

// "KEY=value" -> key and value, both trimmed; comments and lines without '=' are no keys.
bool IsKeyLine(const QString& trimmed, QString* key, QString* value) {
  if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))) return false;
  const int eq = trimmed.indexOf(QLatin1Char('='));
  if (eq <= 0) return false;
  if (key) *key = trimmed.left(eq).trimmed();
  if (value) {
    QString v = trimmed.mid(eq + 1).trimmed();
    // The profile calls drop one pair of enclosing quotes.
    if (v.size() >= 2 && ((v.startsWith('"') && v.endsWith('"')) || (v.startsWith('\'') && v.endsWith('\''))))
      v = v.mid(1, v.size() - 2);
    *value = v;
  }
  return true;
}
}  // namespace

// The file's lines as stored, without their line ends. A write re-encodes only the line it
// changes: the bytes of every other line survive even when they are not valid in the code page.
QList<QByteArray> TIniFile::ReadLines() const {
  QFile f(FFileName);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QList<QByteArray> lines = f.readAll().split('\n');
  for (QByteArray& l : lines)
    if (l.endsWith('\r')) l.chop(1);
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

bool TIniFile::Lookup(const QString& section, const QString& key, QString* value) const {
  bool inSection = false;
  for (const QByteArray& line : ReadLines()) {
    const QString t = FromAnsi(line).trimmed();
    QString name, k, v;
    if (IsSectionLine(t, &name)) {
      inSection = name.compare(section, Qt::CaseInsensitive) == 0;
    } else if (inSection && IsKeyLine(t, &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0) {
      if (value) *value = v;
      return true;
    }
  }
  return false;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
  return Lookup(section, key, nullptr);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  QString v;
  return Lookup(section, key, &v) ? v : def;
}

bool TIniFile::ParseInteger(const QString& text, int& value) {
  const QString t = text.trimmed();
  bool ok = false;
  qlonglong v = 0;
  if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    const QString digits = t.mid(2);
    // Only hex digits may follow (the number parser would also skip blanks and take a sign).
    if (digits.isEmpty() || digits.startsWith('-') || digits.startsWith('+') || digits.front().isSpace())
      return false;
    v = digits.toLongLong(&ok, 16);
    // Hexadecimal values wrap into 32 bits as the profile calls do (0xFFFFFFFF is -1).
    if (ok && v > 0xFFFFFFFFLL) ok = false;
    if (ok) v = static_cast<qint32>(static_cast<quint32>(v));
  } else {
    v = t.toLongLong(&ok, 10);
    if (ok && (v < INT32_MIN || v > INT32_MAX)) ok = false;
  }
  if (ok) value = static_cast<int>(v);
  return ok;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  int v = def;
  return ParseInteger(ReadString(section, key, QString()), v) ? v : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  int v = 0;
  return ParseInteger(ReadString(section, key, QString()), v) ? v != 0 : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  QList<QByteArray> lines = ReadLines();
  const QByteArray entry = ToAnsi(key + QLatin1Char('=') + value);
  int sectionAt = -1, lastInSection = -1, keyAt = -1;
  for (int i = 0; i < lines.size(); ++i) {
    const QString t = FromAnsi(lines[i]).trimmed();
    QString name, k;
    if (IsSectionLine(t, &name)) {
      if (sectionAt >= 0) break;  // left our section
      if (name.compare(section, Qt::CaseInsensitive) == 0) sectionAt = lastInSection = i;
    } else if (sectionAt >= 0) {
      if (!t.isEmpty()) lastInSection = i;
      if (IsKeyLine(t, &k, nullptr) && k.compare(key, Qt::CaseInsensitive) == 0) {
        keyAt = i;
        break;
      }
    }
  }
  if (keyAt >= 0) {
    lines[keyAt] = entry;
  } else if (sectionAt >= 0) {
    lines.insert(lastInSection + 1, entry);
  } else {
    lines << ToAnsi(QLatin1Char('[') + section + QLatin1Char(']')) << entry;
  }

  QByteArray bytes;
  for (const QByteArray& l : lines) bytes += l + "\r\n";
  // Write to a temporary file and rename, so a failed write never leaves half a file behind.
  QSaveFile out(FFileName);
  if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit()) return;
  // A writable file in a read-only folder cannot be replaced, only rewritten in place.
  QFile direct(FFileName);
  if (QFile::exists(FFileName) && direct.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
      direct.write(bytes) == bytes.size() && direct.flush())
    return;
  throw EIniFileException(("Unable to write to " + FFileName).toStdString());
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
