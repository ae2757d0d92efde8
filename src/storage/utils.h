#pragma once
// Small stateless helpers shared by the server and the windows: record-store folders, unique file
// names, MD5 digests, time conversions, text helpers. Callable from any thread. The shell, clipboard
// and folder-picker actions need the GUI and live in TShellUtils (src/ui/ShellUtils.h).
#include <QStandardPaths>
#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

// Raised by URLDecode; what() holds the fixed message text.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TMD5Digest = std::array<std::uint8_t, 16>;

class TUtils {
 public:
  // A standard folder of the user (documents, desktop, ...) with native separators and without a
  // trailing one; empty when the system has none.
  static QString GetSpecialFolder(QStandardPaths::StandardLocation folder);
  // The user's documents folder, created when missing, ending with the native separator.
  static QString GetDocumentsFolder();
  // Documents folder + "zelkserver_recordfile", without a trailing separator; the folder is
  // created when missing (a failure is ignored: later moves into it fail and are handled there).
  static QString GetDefaultRecordFolder();
  // The name of an agent's own folder below the record folder: the account name itself when it can
  // be one folder level as it stands. Otherwise backslash, "/", ":" and control characters become
  // "_", ".", ".." and an empty name get a leading "_", an over-long name is cut, and "~" plus eight
  // hex digits of the real name's MD5 are appended, so that distinct accounts never share a folder.
  // A name that already ends like that, or that names the transmitting folder, is mapped as well.
  static QString AgentFolderName(const QString& userName);
  // `recordPath` with a trailing separator; an empty path stays empty.
  static QString GetRecordFolder(const QString& recordPath);
  // The same for Config->RecordPath (empty while there is no Config).
  static QString GetRecordFolder();

  // Creates one folder level, private to the server's user (0700 on POSIX: recordings are
  // customers' calls); false when it exists already or cannot be made.
  static bool CreateFolder(const QString& path);
  // The modes of what the server creates: files 0600, folders 0700.
  static constexpr QFileDevice::Permissions PrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  static constexpr QFileDevice::Permissions PrivateFolder =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  // True when users other than the owner may read `path` (never on Windows, where the profile's
  // ACL decides).
  static bool OthersCanRead(const QString& path);
  // True when a file could be created in `folder` and opened again; the file is removed.
  static bool IsFolderWritable(const QString& folder);
  // `path` when nothing of that name exists, else the first free "name(N).ext", N from 0.
  static QString UniqueFileName(const QString& path);

  static QString ProgramVersion() { return QStringLiteral("1.0"); }
  // Two-letter code of the system's language, "U3_ENV_LANGUAGE" overriding (the language
  // manager's mapping).
  static QString SystemLanguageCode();
  // Pieces between separators; adjacent separators give an empty piece, an empty text no pieces.
  static QStringList SplitText(const QString& text, const QString& separator);
  // "DD-HH:MM:SS", each part at least two digits.
  static QString FormatDuration(std::int64_t seconds);

  // Windows version checks; always false on other systems, which have neither.
  static bool IsVistaOrLater();
  static bool IsWindowsXP();

  // OLE date (days since 1899-12-30) <-> seconds since 1970-01-01.
  static std::int64_t DateTimeToUnix(double dateTime);
  static double UnixToDateTime(std::int64_t seconds);
  static double Now();  // the current local time as an OLE date

  // MD5 of the text's ANSI (code page) bytes.
  static TMD5Digest MD5Text(const QString& text);
  static TMD5Digest MD5Bytes(const QByteArray& bytes);
  // MD5 of the file's bytes, read in pieces; a file that cannot be read gives the digest of no bytes.
  static TMD5Digest MD5File(const QString& path);
  // 32 lower-case hexadecimal digits, first byte first.
  static QString DigestToHex(const TMD5Digest& digest);

  // True on the thread that started the program.
  static bool IsMainThread();

  // "+" becomes a blank and "%XX" the byte XX. Raises EConvertError on a cut or invalid sequence.
  static QByteArray URLDecode(const QByteArray& text);
  // The same on the text's ANSI bytes, decoded back from the code page.
  static QString URLDecode(const QString& text);

  // A string value of the Windows registry (root such as "HKEY_CURRENT_USER"); empty when missing
  // or unreadable, and always empty on other systems.
  static QString ReadRegistryString(const QString& root, const QString& key, const QString& valueName);

  // Helpers for the separator rules: paths may end in "\" or "/" whatever the system.
  static bool EndsWithSeparator(const QString& path);
  static QString IncludeTrailingSeparator(const QString& path);
  // The part after the last "\", "/" or ":".
  static QString ExtractFileName(const QString& path);
};
