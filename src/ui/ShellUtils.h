#pragma once
// Shell actions of the operator windows: open or explore folders and files, show a file selected
// in the file manager, open web addresses, put files on the clipboard, pick a folder.
// Called on the window thread (OpenFileAsync and TASyncAction may be started from any thread).
// They report acceptance as true/false and never raise.
#include <QString>
#include <QStringList>

class QWidget;
class QMimeData;

class TShellUtils {
 public:
  static bool ExploreRecordFolder();
  // Opens an existing folder in the file manager.
  static bool ExploreFolder(const QString& path);
  // Opens the file with its associated program; with parameters, the file is started as a program
  // with them as its argument list (no shell involved).
  static bool OpenFile(const QString& file, const QString& parameters = QString());
  // OpenFile on the window thread, without waiting for it.
  static void OpenFileAsync(const QString& file);
  static bool OpenURL(const QString& address);
  // Shows the file selected in the file manager; false, starting nothing, when it does not exist.
  static bool SelectInExplorer(const QString& file);
  // Puts the files on the clipboard for pasting in the file manager; copy false means cut.
  static bool CopyFilesToClipboard(const QStringList& files, bool copy);
  // The clipboard data CopyFilesToClipboard uses (caller owns it).
  static QMimeData* FilesMimeData(const QStringList& files, bool copy);
  // The folder picker; the chosen folder with native separators, empty when cancelled.
  static QString BrowseForFolder(QWidget* owner, const QString& title);
  // Test seam: the next BrowseForFolder returns `path` (empty: cancelled) without a dialog. Several
  // calls queue answers for as many pickings, in order.
  static void SetNextBrowseAnswer(const QString& path);
  // Forgets answers that were never asked for.
  static void ClearBrowseAnswers();
};

// A shell action run later on the window thread, so the caller never waits on the shell.
class TASyncAction {
 public:
  enum TKind { akExploreRecordFolder = 0, akExploreTransmitting = 1, akOpenURL = 2, akOpenFile = 3 };
  static void Start(TKind kind, const QString& text = QString());
  // Runs the action at once on the calling thread.
  static bool Run(TKind kind, const QString& text);
};
