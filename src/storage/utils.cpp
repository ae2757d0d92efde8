/*
 * Gathers stateless path, hashing, time and text helpers around Qt. The folder helpers normalise
 * separators, build the record and agent folder names, and create folders with owner-only modes.
 * UniqueFileName and IsFolderWritable probe the file system. MD5 results pass through ToDigest
 * into a fixed 16-byte array, which DigestToHex turns into text. The text variants of MD5 and
 * URLDecode go through the code-page bytes of ToAnsi.
 */
#include "utils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <thread>

#include "uCodePage.h"
#include "uClock.h"
#include "uConfig.h"
#include "uLanguageManager.h"

namespace {
// Static initialisation runs on the thread that starts the program, before main().
const std::thread::id MainThreadId = std::this_thread::get_id();

constexpr double SecondsPerDay = 86400.0;

bool IsSeparator(QChar c) {
  return c == u'\\' || c == u'/';
}

// Copies at most 16 bytes; a shorter result leaves the rest zero.
TMD5Digest ToDigest(const QByteArray& raw) {
  TMD5Digest digest{};
  std::copy_n(reinterpret_cast<const std::uint8_t*>(raw.constData()),
              std::min<qsizetype>(raw.size(), digest.size()), digest.begin());
  return digest;
}

// A folder name in bytes: the file system's 255, less room to spare.
constexpr qsizetype kMaxFolderBytes = 240;
// "~" and eight hex digits.
constexpr qsizetype kFolderSuffixBytes = 9;

bool IsFolderUnsafe(QChar c) {
  const char16_t u = c.unicode();
  // Control characters, DEL, both separators and ":" are replaced everywhere; Windows adds its
  // reserved file-name characters.
  if (u < 0x20 || u == 0x7f || u == u'\\' || u == u'/' || u == u':') return true;
#ifdef Q_OS_WIN
  if (QStringView(u"<>\"|?*").contains(c)) return true;
#endif
  return false;
}

// The suffix of a mapped name; a real account name ending like it is mapped too, so no such account
// can take another one's mapped folder.
bool EndsLikeMapped(const QString& name) {
  // The ninth character from the end must be "~" and the last eight lower-case hex digits, the
  // shape AgentFolderName appends, e.g. "bob~0123abcd".
  if (name.size() < kFolderSuffixBytes || name[name.size() - kFolderSuffixBytes] != u'~') return false;
  for (qsizetype i = name.size() - kFolderSuffixBytes + 1; i < name.size(); ++i) {
    const char16_t u = name[i].unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
  }
  return true;
}

// Returns -1 for anything but a hex digit, which URLDecode treats as invalid.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool TUtils::EndsWithSeparator(const QString& path) {
  return !path.isEmpty() && IsSeparator(path.back());
}

QString TUtils::IncludeTrailingSeparator(const QString& path) {
  return EndsWithSeparator(path) ? path : path + QDir::separator();
}

// Scans from the end, so "C:\a\b.txt" gives "b.txt" and "C:x" gives "x"; a name with no separator
// comes back whole.
QString TUtils::ExtractFileName(const QString& path) {
  for (qsizetype i = path.size() - 1; i >= 0; --i) {
    if (IsSeparator(path[i]) || path[i] == u':') return path.mid(i + 1);
  }
  return path;
}

QString TUtils::GetSpecialFolder(QStandardPaths::StandardLocation folder) {
  // Trailing separators are dropped, but a single-character root such as "/" is kept.
  QString path = QDir::toNativeSeparators(QStandardPaths::writableLocation(folder));
  while (path.size() > 1 && EndsWithSeparator(path)) path.chop(1);
  return path;
}

QString TUtils::GetDocumentsFolder() {
  QString docs = GetSpecialFolder(QStandardPaths::DocumentsLocation);
  // Falls back to the home folder when the system reports no documents location.
  if (docs.isEmpty()) docs = QDir::toNativeSeparators(QDir::homePath());
  QDir().mkpath(docs);
  return IncludeTrailingSeparator(docs);
}

QString TUtils::GetDefaultRecordFolder() {
  // A loaded Config decides; the documents-based default is only built without one.
  if (Config) return Config->GetDefaultRecordFolder();
  const QString folder = GetDocumentsFolder() + QStringLiteral("zelkserver_recordfile");
  if (!QFileInfo(folder).isDir()) CreateFolder(folder);
  return folder;
}

QString TUtils::AgentFolderName(const QString& userName) {
  QString safe = userName;
  for (QChar& c : safe) {
    if (IsFolderUnsafe(c)) c = u'_';
  }
  // Any replaced character, a name shaped like a mapped one, the name "transmitting" in any case,
  // or more than 240 encoded bytes forces the mapped form.
  bool mapped = safe != userName || EndsLikeMapped(safe) ||
                safe.compare(QLatin1String("transmitting"), Qt::CaseInsensitive) == 0 ||
                QFile::encodeName(safe).size() > kMaxFolderBytes;
#ifdef Q_OS_WIN
  // Windows drops trailing dots and blanks: "bob." would be "bob"'s folder.
  mapped = mapped || safe.endsWith(u'.') || safe.endsWith(u' ');
#endif
  // "", "." and ".." would not name a folder of their own, so they become "_", "_." and "_..".
  if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) {
    safe.prepend(u'_');
    mapped = true;
  }
  if (!mapped) return safe;
  // Cut to 231 bytes so that the 9-byte suffix keeps the name within 240; a trailing low surrogate
  // is cut together with its high one, so no pair is split.
  while (QFile::encodeName(safe).size() > kMaxFolderBytes - kFolderSuffixBytes) {
    safe.chop(safe.size() > 1 && safe.back().isLowSurrogate() ? 2 : 1);
  }
  // The hash is of the original name, not the sanitised one, so "a/b" and "a:b", both "a_b", get
  // suffixes from their own hashes.
  const QByteArray digest = QCryptographicHash::hash(userName.toUtf8(), QCryptographicHash::Md5).toHex();
  return safe + u'~' + QString::fromLatin1(digest.left(kFolderSuffixBytes - 1));
}

QString TUtils::GetRecordFolder(const QString& recordPath) {
  if (recordPath.isEmpty()) return QString();
  return IncludeTrailingSeparator(QDir::toNativeSeparators(recordPath));
}

QString TUtils::GetRecordFolder() {
  return Config ? GetRecordFolder(Config->RecordPath) : QString();
}

bool TUtils::CreateFolder(const QString& path) {
  if (path.isEmpty()) return false;
  return QDir().mkdir(path, PrivateFolder);
}

bool TUtils::OthersCanRead(const QString& path) {
#ifdef Q_OS_WIN
  Q_UNUSED(path);
  return false;
#else
  const QFileInfo info(path);
  return info.exists() && (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
#endif
}

bool TUtils::IsFolderWritable(const QString& folder) {
  // The probe file is named from the MD5 of the current Unix second, and UniqueFileName keeps it
  // from overwriting an existing file.
  const QString name = DigestToHex(MD5Text(QString::number(DateTimeToUnix(Now()))));
  const QString path = UniqueFileName(IncludeTrailingSeparator(folder) + name);

  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write("Test\0", 5) == 5;
  file.close();
  // A file that vanished after closing counts as not writable.
  if (!file.exists()) return false;
  const bool reopened = file.open(QIODevice::ReadOnly);
  file.close();
  file.remove();
  return written && reopened;
}

QString TUtils::UniqueFileName(const QString& path) {
  if (!QFileInfo::exists(path)) return path;
  // The extension is the last "." of the last path component, dot included.
  const qsizetype nameStart = path.size() - ExtractFileName(path).size();
  const qsizetype dot = path.lastIndexOf(u'.');
  const bool hasExt = dot >= nameStart;
  const QString base = hasExt ? path.left(dot) : path;
  const QString ext = hasExt ? path.mid(dot) : QString();
  for (int n = 0;; ++n) {
    // Counting starts at 0: with "rec.wav" taken, the first candidate is "rec(0).wav"; "dir.x/rec"
    // has no extension, since its dot lies before the last component.
    const QString candidate = QString::asprintf("%s(%d)%s", qUtf8Printable(base), n, qUtf8Printable(ext));
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

QString TUtils::SystemLanguageCode() {
  return tLanguageManager::SystemLanguageCode();
}

QStringList TUtils::SplitText(const QString& text, const QString& separator) {
  if (text.isEmpty()) return {};
  if (separator.isEmpty()) return {text};
  return text.split(separator, Qt::KeepEmptyParts);
}

QString TUtils::FormatDuration(std::int64_t seconds) {
  const long long s = seconds;
  // The precision 2 pads each part to two digits: 90061 seconds is 1 day, 1 hour, 1 minute and 1
  // second, giving "01-01:01:01".
  return QString::asprintf("%-.2lld-%-.2lld:%-.2lld:%-.2lld", s / 86400, s / 3600 % 24, s / 60 % 60, s % 60);
}

bool TUtils::IsVistaOrLater() {
#ifdef Q_OS_WIN
  // A major version above 5 is the Vista line onward.
  return QOperatingSystemVersion::current().majorVersion() > 5;
#else
  return false;
#endif
}

bool TUtils::IsWindowsXP() {
#ifdef Q_OS_WIN
  const auto v = QOperatingSystemVersion::current();
  return v.majorVersion() == 5 && v.minorVersion() == 1;
#else
  return false;
#endif
}

// The OLE date counts days, so kOleUnixEpoch + 1.5 gives 1.5 * 86400 = 129600 seconds.
std::int64_t TUtils::DateTimeToUnix(double dateTime) {
  // Round half to even, as the OLE-date arithmetic this mirrors does.
  return static_cast<std::int64_t>(std::nearbyint((dateTime - kOleUnixEpoch) * SecondsPerDay));
}

double TUtils::UnixToDateTime(std::int64_t seconds) {
  return static_cast<double>(seconds) / SecondsPerDay + kOleUnixEpoch;
}

double TUtils::Now() {
  return TAppClock::Now();
}

TMD5Digest TUtils::MD5Bytes(const QByteArray& bytes) {
  return ToDigest(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}

TMD5Digest TUtils::MD5Text(const QString& text) {
  // The text is hashed as its code-page bytes from ToAnsi, not as UTF-8.
  return MD5Bytes(ToAnsi(text));
}

TMD5Digest TUtils::MD5File(const QString& path) {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData reads the whole device; an open or read failure falls through to the digest of no
    // bytes.
    if (hash.addData(&file)) return ToDigest(hash.result());
  }
  return MD5Bytes(QByteArray());
}

QString TUtils::DigestToHex(const TMD5Digest& digest) {
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), digest.size()).toHex());
}

bool TUtils::IsMainThread() {
  return std::this_thread::get_id() == MainThreadId;
}

QByteArray TUtils::URLDecode(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.append(' ');
    } else if (c == '%') {
      // At least two bytes must follow "%": "ab%4" raises here.
      if (text.size() - i - 1 < 2) throw EConvertError("Invalid URL-encoded string passed to URLDecode.");
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) throw EConvertError("Invalid HEX digits in string passed to URLDecode.");
      // "%2B" gives 2 * 16 + 11 = 43; both upper- and lower-case digits are accepted.
      out.append(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.append(c);
    }
  }
  return out;
}

QString TUtils::URLDecode(const QString& text) {
  return FromAnsi(URLDecode(ToAnsi(text)));
}

QString TUtils::ReadRegistryString(const QString& root, const QString& key, const QString& valueName) {
#ifdef Q_OS_WIN
  QSettings settings(root + u'\\' + key, QSettings::NativeFormat);
  // An empty value name is looked up as "Default", QSettings' name for a key's default value.
  const QString name = valueName.isEmpty() ? QStringLiteral("Default") : valueName;
  const QVariant value = settings.value(name);
  return value.isValid() ? value.toString() : QString();
#else
  Q_UNUSED(root);
  Q_UNUSED(key);
  Q_UNUSED(valueName);
  return QString();
#endif
}
