/*
 * Checks the shell helpers: showing, exploring or opening a path that is not there reports false,
 * copying files puts their file URLs and a copy-or-cut marker on the process clipboard in the
 * platform's format, and the folder browser returns an answer queued beforehand instead of asking.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "ShellUtils.h"

// A fresh temporary folder holds nothing, so each call lacks its target: a missing file, a folder
// where a file is needed, an empty path, a missing folder.
TEST(ShellUtils, NothingToShowGivesFalse) {
  QTemporaryDir dir;
  const QString missing = dir.path() + "/missing.mp3";
  EXPECT_FALSE(TShellUtils::SelectInExplorer(missing));
  EXPECT_FALSE(TShellUtils::SelectInExplorer(dir.path()));  // a folder is not a file
  EXPECT_FALSE(TShellUtils::SelectInExplorer(""));
  EXPECT_FALSE(TShellUtils::ExploreFolder(dir.path() + "/nofolder"));
  EXPECT_FALSE(TShellUtils::OpenFile(missing));
}

TEST(ShellUtils, ClipboardCarriesFileUrlsAndCopyOrCutMarker) {
  QTemporaryDir dir;
  // The space in the first name checks that it is percent-encoded in the URL text.
  const QStringList files{dir.path() + "/a b.mp3", dir.path() + "/c.mp3"};
  const QList<QUrl> urls{QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1])};

  for (const bool copy : {true, false}) {
    ASSERT_TRUE(TShellUtils::CopyFilesToClipboard(files, copy));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), urls);
#ifdef Q_OS_WIN
    const QByteArray effect = data->data("application/x-qt-windows-mime;value=\"Preferred DropEffect\"");
    // On Windows the marker is a four-byte value: copy writes 1 in the first byte, cut writes 2.
    EXPECT_EQ(effect, QByteArray(copy ? "\x01\0\0\0" : "\x02\0\0\0", 4));
#else
    // Elsewhere the GNOME format is the word copy or cut, then each encoded URL on its own line
    // with no trailing newline; the KDE cut marker is present only for a cut.
    const QByteArray expected =
        QByteArray(copy ? "copy" : "cut") + "\n" + urls[0].toEncoded() + "\n" + urls[1].toEncoded();
    EXPECT_EQ(data->data("x-special/gnome-copied-files").toStdString(), expected.toStdString());
    EXPECT_TRUE(urls[0].toEncoded().contains("a%20b.mp3"));
    EXPECT_EQ(data->hasFormat("application/x-kde-cutselection"), !copy);
#endif
  }
}

TEST(ShellUtils, BrowseForFolderTakesTheNextAnswerOnce) {
  TShellUtils::SetNextBrowseAnswer(QDir::toNativeSeparators("/srv/rec"));
  EXPECT_EQ(TShellUtils::BrowseForFolder(nullptr, "title"), QDir::toNativeSeparators("/srv/rec"));
  // An empty queued answer stands for a cancelled dialog and comes back as an empty string.
  TShellUtils::SetNextBrowseAnswer("");  // cancelled
  EXPECT_EQ(TShellUtils::BrowseForFolder(nullptr, "title"), "");
}
