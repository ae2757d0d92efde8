/*
 * Carries out desktop shell requests and reports each as accepted or not. It hands paths and
 * addresses to Qt's desktop services, to detached processes or, off Windows, to the file manager
 * over the session D-Bus. Clipboard file data is built per platform: the Windows drop-effect
 * format, or the GNOME and KDE cut markers. BrowseForFolder first drains a mutex-guarded queue of
 * canned answers filled by SetNextBrowseAnswer, and shows the dialog only when that queue is
 * empty. TASyncAction posts an action to the application object, so it runs later from the event
 * loop and a failure is logged rather than returned.
 */
#include "ShellUtils.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <deque>
#include <mutex>
#include <optional>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "uConfig.h"
#include "uLog.h"
#include "utils.h"

namespace {
// Guards NextBrowseAnswers, since answers may be queued from a thread other than the one that
// picks them up.
std::mutex SeamLock;
std::deque<QString> NextBrowseAnswers;  // answered in order, one per BrowseForFolder

// Each open here goes through the desktop's default handler for a local file URL, so folders open
// in the file manager and files in their associated program.
bool OpenLocal(const QString& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

#ifndef Q_OS_WIN
// Asks the desktop's file manager to show the file selected; false when no file manager answers.
bool ShowItemsOverDBus(const QString& file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URIs plus a second string argument, which is left empty here;
  // only one URI is sent.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // A bounded wait: the window thread must not hang on a stuck bus.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  // An error reply, the timeout included, gives false, and SelectInExplorer then falls back to
  // opening the folder.
  return reply.type() == QDBusMessage::ReplyMessage;
}
#endif
}  // namespace

bool TShellUtils::ExploreRecordFolder() {
  return ExploreFolder(TUtils::GetRecordFolder());
}

bool TShellUtils::ExploreFolder(const QString& path) {
  // A missing path or a plain file is refused before anything is launched.
  if (path.isEmpty() || !QFileInfo(path).isDir()) return false;
  return OpenLocal(path);
}

bool TShellUtils::OpenFile(const QString& file, const QString& parameters) {
  if (file.isEmpty() || !QFileInfo::exists(file)) return false;
  if (parameters.isEmpty()) return OpenLocal(file);
  // splitCommand honours quotes, so the parameters -a "b c" become the two arguments -a and b c.
  return QProcess::startDetached(file, QProcess::splitCommand(parameters));
}

void TShellUtils::OpenFileAsync(const QString& file) {
  // Only queues the action; the file's existence is checked later, when OpenFile runs, and a
  // failure there is only logged.
  TASyncAction::Start(TASyncAction::akOpenFile, file);
}

bool TShellUtils::OpenURL(const QString& address) {
  // fromUserInput gives a bare host name an http scheme; a string it cannot parse yields an
  // invalid URL and false.
  const QUrl url = QUrl::fromUserInput(address);
  if (!url.isValid()) return false;
  return QDesktopServices::openUrl(url);
}

bool TShellUtils::SelectInExplorer(const QString& file) {
  const QFileInfo info(file);
  // Folders are refused as well as missing files, so only a file is ever shown selected.
  if (file.isEmpty() || !info.exists() || info.isDir()) return false;
  const QString path = QDir::toNativeSeparators(info.absoluteFilePath());
#ifdef Q_OS_WIN
  // Argument list, not a command line: the path cannot change the command.
  return QProcess::startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), path});
#else
  // When no file manager answers on the bus, the containing folder is opened instead, with nothing
  // selected.
  if (ShowItemsOverDBus(path)) return true;
  return OpenLocal(info.absolutePath());
#endif
}

QMimeData* TShellUtils::FilesMimeData(const QStringList& files, bool copy) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  // Relative paths are resolved against the current directory first, because file URLs must be
  // absolute.
  for (const QString& f : files) urls << QUrl::fromLocalFile(QFileInfo(f).absoluteFilePath());
  data->setUrls(urls);
#ifdef Q_OS_WIN
  // DROPEFFECT_COPY (1) or DROPEFFECT_MOVE (2), little-endian, under the shell's own format name.
  const quint32 effect = copy ? 1 : 2;
  QByteArray bytes(4, '\0');
  // Writes the value low byte first: copy yields the bytes 01 00 00 00 and move yields 02 00 00
  // 00.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((effect >> (8 * i)) & 0xFF);
  data->setData(QStringLiteral("application/x-qt-windows-mime;value=\"Preferred DropEffect\""), bytes);
#else
  // The marker GNOME-style file managers read to tell a copy from a cut; KDE reads its own.
  QByteArray marker = copy ? "copy" : "cut";
  for (const QUrl& url : urls) marker += '\n' + url.toEncoded();
  data->setData(QStringLiteral("x-special/gnome-copied-files"), marker);
  // KDE's marker is set only for a cut; its absence means copy.
  if (!copy) data->setData(QStringLiteral("application/x-kde-cutselection"), "1");
#endif
  return data;
}

bool TShellUtils::CopyFilesToClipboard(const QStringList& files, bool copy) {
  // A clipboard exists only in a GUI application; a console-only application, or none at all,
  // gives false.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  // The clipboard takes ownership of the data object, so nothing here frees it.
  clipboard->setMimeData(FilesMimeData(files, copy));
  return true;
}

QString TShellUtils::BrowseForFolder(QWidget* owner, const QString& title) {
  {
    // The inner scope releases the lock before the dialog opens, so queuing an answer never waits
    // on a modal dialog.
    std::lock_guard<std::mutex> guard(SeamLock);
    if (!NextBrowseAnswers.empty()) {
      const QString answer = NextBrowseAnswers.front();
      // Each queued answer serves exactly one call, and an empty answer reads as a cancel.
      NextBrowseAnswers.pop_front();
      return answer;
    }
  }
  const QString folder =
      QFileDialog::getExistingDirectory(owner, title, QString(), QFileDialog::ShowDirsOnly);
  return folder.isEmpty() ? QString() : QDir::toNativeSeparators(folder);
}

void TShellUtils::SetNextBrowseAnswer(const QString& path) {
  std::lock_guard<std::mutex> guard(SeamLock);
  NextBrowseAnswers.push_back(path);
}

void TShellUtils::ClearBrowseAnswers() {
  std::lock_guard<std::mutex> guard(SeamLock);
  NextBrowseAnswers.clear();
}

void TASyncAction::Start(TKind kind, const QString& text) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The lambda is queued to the application object and runs from its event loop, even when Start
  // is called on that thread.
  QMetaObject::invokeMethod(
      app,
      [kind, text] {
        if (!Run(kind, text)) Log({"TASyncAction failed:", static_cast<int>(kind), text}, LOG_ERROR);
      },
      Qt::QueuedConnection);
}

bool TASyncAction::Run(TKind kind, const QString& text) {
  switch (kind) {
    case akExploreRecordFolder:
      return TShellUtils::ExploreRecordFolder();
    case akExploreTransmitting:
      // Without a configuration the action fails instead of opening an empty path.
      return Config && TShellUtils::ExploreFolder(Config->GetTransmittingFolder());
    case akOpenURL:
      return TShellUtils::OpenURL(text);
    case akOpenFile:
      return TShellUtils::OpenFile(text);
  }
  // Reached only for a value outside the enumeration.
  return false;
}
