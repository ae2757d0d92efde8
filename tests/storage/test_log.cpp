/*
 * Checks the logger end to end: entries logged before Open are dropped, and the rest are written
 * under their level tag with their arguments joined by spaces. Close is called before the file is
 * read back.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "uLog.h"

TEST(Log, KeepsEntriesInTheFileOnceOpened) {
  QTemporaryDir dir;
  const QString path = dir.filePath("zelk.log");
  Log({"dropped before open"}, LOG_ERROR);
  ASSERT_TRUE(tLogManager::Open(path));
  Log({"Update CAll DB:", 42, "N=", QString("C:\\rec\\a.mp3")}, LOG_INFO);
  Log({"Connect DB Error:", "x.db"}, LOG_ERROR);
  Log({"Login refused:", QString("mallory\n[E] Login accepted:\tboss")}, LOG_INFO);
  tLogManager::Close();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_FALSE(text.contains("dropped"));
  EXPECT_TRUE(text.contains("[I]") && text.contains("Update CAll DB: 42 N= C:\\rec\\a.mp3"));
  EXPECT_TRUE(text.contains("[E]") && text.contains("Connect DB Error: x.db"));
  // A name from the network stays on its own entry's line.
  EXPECT_TRUE(text.contains("Login refused: mallory\\x0a[E] Login accepted:\\x09boss"));
  // Three entries give exactly three newlines: the newline inside the third entry's argument was
  // escaped and added none.
  EXPECT_EQ(text.count('\n'), 3);
}
