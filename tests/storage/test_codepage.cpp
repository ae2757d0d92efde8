#include <gtest/gtest.h>

#include "uCodePage.h"

TEST(CodePage, RoundTripsChineseThroughGbk) {
  const QString text = QString::fromUtf8("客席账号 agent01");
  const QByteArray gbk = ToAnsi(text);
  EXPECT_EQ(gbk.left(2), QByteArray("\xbf\xcd"));  // 客 in GBK
  EXPECT_EQ(FromAnsi(gbk), text);
}

TEST(CodePage, FixedFields) {
  char field[32];
  // A name that fills all 32 bytes has no terminator and survives.
  const QString full(32, QLatin1Char('a'));
  ToAnsiField(full, field, sizeof field);
  EXPECT_EQ(FromAnsi(field, sizeof field), full);
  // A longer Chinese text is cut on a character boundary (2 bytes each).
  ToAnsiField(QString(20, QChar(0x5BA2)), field, sizeof field);
  EXPECT_EQ(FromAnsi(field, sizeof field), QString(16, QChar(0x5BA2)));
  // Short texts are zero padded; reading stops at the first zero.
  ToAnsiField("ab", field, sizeof field);
  EXPECT_EQ(field[2], 0);
  EXPECT_EQ(field[31], 0);
  EXPECT_EQ(FromAnsi(field, sizeof field), QString("ab"));
}
