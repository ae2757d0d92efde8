// The demonstration data of agent-sim seed: what it writes must be what the program reads.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sodium.h>

#include <array>
#include <map>

#include "AgentSeed.h"
#include "uDataModule.h"

TEST(Seed, AccountsCallsAndCountersAgree) {
  QTemporaryDir dir;
  TSeedOptions o;
  o.Db = dir.filePath("seed.db");
  o.Accounts = 6;
  o.Calls = 400;
  o.Days = 5;
  o.User = QStringLiteral("admin");
  o.UserPassword = QStringLiteral("s3cret");
  o.RecordDir = dir.filePath("rec");
  o.MakeFiles = true;
  o.Now = TextToOleDate(QStringLiteral("2014-03-05 17:08:09"));
  TSeedResult r;
  std::string error;
  // Lowers the password hashing cost to libsodium's minimum before any hashing here.
  TDataModule1::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  ASSERT_TRUE(SeedDatabase(o, r, error)) << error;
  // Seven where six were asked: the named user adds one, as the second run below, with no accounts
  // asked, reports 1.
  EXPECT_EQ(r.Accounts, 7);
  EXPECT_EQ(r.Calls, 400);
  EXPECT_GT(r.Today, 0);

  TDataModule1 db;
  // The module's clock returns the same fixed time used for seeding, so dates are judged against
  // it.
  db.SetClock([&] { return o.Now; });
  ASSERT_TRUE(db.ConnectDatabase(o.Db));
  std::optional<tUserInfoModel> user;
  EXPECT_TRUE(db.CheckUserLogin("admin", "s3cret", user));

  tCallList calls;
  ASSERT_EQ(db.QueryCalls(calls, TDataFilter{}), 400);
  std::map<QString, std::array<int, 3>> sums;  // calls, failed, talk
  int recorded = 0, states[3] = {};
  for (const tCallModel& c : calls) {
    auto& s = sums[c.username];
    ++s[0];
    // A call with no positive talk time counts as failed; these per-account sums are later matched
    // against each account's stored counters.
    if (c.callduration > 0) s[2] += c.callduration; else ++s[1];
    ASSERT_GE(c.isupload, 0);
    ASSERT_LE(c.isupload, 2);
    ++states[c.isupload];
    // Only recorded calls (isupload 1) carry a file name; calls with 0 or 2 must have none.
    EXPECT_EQ(c.isupload == 1, !c.recordfilename.isEmpty());
    if (c.isupload == 1) recorded += QFileInfo::exists(c.recordfilename);
    EXPECT_LE(c.callstartdate, c.callenddate);
    EXPECT_LE(c.createdate, o.Now);
  }
  EXPECT_GT(states[0], 0);  // some calls without a recording
  EXPECT_GT(states[1], 0);
  EXPECT_EQ(recorded, states[1]);
  EXPECT_EQ(r.Files, states[1]);

  tUserList users;
  ASSERT_EQ(db.LoadAllUsers(users), 7);
  for (const tUserInfoModel& u : users) {
    // map operator[] value-initializes, so an account without calls is compared against zeros.
    const auto s = sums[u.username];
    EXPECT_EQ(u.calltimes, s[0]) << u.username.toStdString();
    EXPECT_EQ(u.callfaildtimes, s[1]);
    EXPECT_EQ(u.callduration, s[2]);
  }
  double first = 0, last = 0;
  ASSERT_TRUE(db.GetCallDateRange(first, last));
  EXPECT_EQ(OleDateToText(last).left(10), QStringLiteral("2014-03-05"));
  // Five days ending 2014-03-05 start on 2014-03-01.
  EXPECT_EQ(OleDateToText(first).left(10), QStringLiteral("2014-03-01"));

  // A second run with only an account keeps everything else.
  TSeedOptions again;
  again.Db = o.Db;
  again.User = QStringLiteral("second");
  again.UserPassword = QStringLiteral("pw");
  again.Calls = 0;
  again.Accounts = 0;
  // Same file, with no accounts or calls asked: only the named user is added, which takes users
  // from 7 to 8.
  ASSERT_TRUE(SeedDatabase(again, r, error)) << error;
  EXPECT_EQ(r.Accounts, 1);
  EXPECT_EQ(db.LoadAllUsers(users), 8);
}
