/*
 * Tests the user-account side of the data module through a fixture that provides `db`, the `User`
 * and `Call` builders, the time `now` and a `Raw` helper that runs SQL directly and returns its
 * result as text. It covers lookup and listing, and login checks against stored argon2id hashes,
 * including plain legacy rows that are re-hashed on success. It also covers the login cache and
 * how a new stored hash ends it, updates and renames, and texts that hold quotes or SQL. Finally
 * it checks that an unconnected module fails every call without throwing.
 */
#include "test_datamodule_fixture.h"

TEST_F(DataModuleTest, FindUserAndLoadAllUsers) {
  std::optional<tUserInfoModel> u;
  // FindUser returns true because the query ran, even though no row matched; only the empty
  // optional tells that the user is absent.
  EXPECT_TRUE(db->FindUser("nobody", u));
  EXPECT_FALSE(u.has_value());

  ASSERT_TRUE(db->AddUser(User("b")));
  ASSERT_TRUE(db->AddUser(User("a")));
  EXPECT_FALSE(db->AddUser(User("a"))) << "the table refuses a second account of one name";
  EXPECT_TRUE(db->FindUser("a", u));
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->skypeid, "a.skype");
  EXPECT_EQ(u->skypepassword, "sp");
  EXPECT_EQ(u->quitpassword, "qp");
  EXPECT_EQ(u->createdate, now);
  EXPECT_EQ(u->remark, "");
  // The stored password is an argon2id encoding, so comparing it with the clear text would fail.
  EXPECT_TRUE(u->password.startsWith("$argon2id$")) << "never stored in clear";

  // The list starts with a stale entry to show that LoadAllUsers replaces the contents rather than
  // appending: 1 stale plus 2 rows would give 3, but the result is 2.
  tUserList all{User("stale")};
  EXPECT_EQ(db->LoadAllUsers(all), 2);
  ASSERT_EQ(all.size(), 2u);
  // "ba" shows that rows come back in insertion order (b was added before a), not sorted by name.
  EXPECT_EQ(all[0].username + all[1].username, "ba");
}

TEST_F(DataModuleTest, CheckUserLogin) {
  ASSERT_TRUE(db->AddUser(User("hashed", "Secret")));
  // Inserted with Raw so that AddUser's hashing is bypassed, leaving the password in clear text as
  // an older row would hold it.
  Raw("insert into tUser(username,password,skypeid,skypepassword,quitpassword,calltimes) "
      "values('legacy','Plain','l.skype','lsp','lqp',7)");
  // checks: argon2id computations the attempt costs. Every failure costs one, known name or not,
  // so the time of the answer does not tell which accounts exist; a repeated success is cached.
  struct Case {
    const char* user;
    const char* password;
    bool ok;
    int checks;
  } cases[] = {
      {"hashed", "Secret", true, 1},  {"hashed", "secret", false, 1}, {"hashed", "", false, 1},
      {"Hashed", "Secret", false, 1}, {"nobody", "Secret", false, 1}, {"legacy", "plain", false, 1},
      {"legacy", "Plain", true, 1},   {"legacy", "Plain", true, 0},   {"hashed", "Secret", true, 0},
  };
  // The cases run in order and share state: the last two cost no check only because earlier cases
  // already succeeded with the same name and password. "Hashed" and "legacy"/"plain" show that
  // names and passwords are compared case-sensitively.
  for (const Case& c : cases) {
    std::optional<tUserInfoModel> u;
    const auto before = TDataModule1::PasswordChecks();
    EXPECT_EQ(db->CheckUserLogin(c.user, c.password, u), c.ok) << c.user << " " << c.password;
    // PasswordChecks is a process-wide counter, so each case measures the difference around its
    // own call.
    EXPECT_EQ(TDataModule1::PasswordChecks() - before, std::uint64_t(c.checks)) << c.user << " " << c.password;
    EXPECT_EQ(u.has_value(), c.ok);
    if (u) {
      EXPECT_EQ(u->username, c.user);
    }
  }
  std::optional<tUserInfoModel> u;
  ASSERT_TRUE(db->CheckUserLogin("legacy", "Plain", u));
  EXPECT_EQ(u->skypepassword, "lsp");
  EXPECT_EQ(u->quitpassword, "lqp");
  EXPECT_EQ(u->calltimes, 7);
  // After this first successful login the legacy row no longer holds clear text.
  EXPECT_TRUE(Raw("select password from tUser where username='legacy'").startsWith("$argon2id$"))
      << "re-hashed on the first success";
}

TEST_F(DataModuleTest, ACachedLoginIsFoundWithoutACheckAndOnlyForThatPasswordAndHash) {
  ASSERT_TRUE(db->AddUser(User("a", "one")));
  Raw("insert into tUser(username,password,skypeid) values('legacy','Plain','l.skype')");
  auto cached = [&](const char* user, const char* password) {
    std::optional<tUserInfoModel> u;
    const auto before = TDataModule1::PasswordChecks();
    // Each call asserts that CheckCachedLogin never computes a hash; it can only answer from what
    // earlier successful CheckUserLogin calls remembered.
    const bool hit = db->CheckCachedLogin(user, password, u);
    EXPECT_EQ(TDataModule1::PasswordChecks(), before) << "never a computation: " << user;
    EXPECT_EQ(u.has_value(), hit);
    return hit;
  };
  EXPECT_FALSE(cached("a", "one")) << "not yet checked";
  EXPECT_FALSE(cached("legacy", "Plain")) << "a plain row needs its re-hash first";
  EXPECT_FALSE(cached("nobody", "one"));

  std::optional<tUserInfoModel> u;
  ASSERT_TRUE(db->CheckUserLogin("a", "one", u));
  ASSERT_TRUE(db->CheckUserLogin("legacy", "Plain", u));
  EXPECT_TRUE(cached("a", "one"));
  EXPECT_TRUE(cached("legacy", "Plain")) << "the re-hash counts as its check";
  // Both the password and the user name must match the cached login exactly, letter case included.
  EXPECT_FALSE(cached("a", "One"));
  EXPECT_FALSE(cached("A", "one"));

  // A new password (a new stored hash) ends what was remembered for the old one.
  ASSERT_TRUE(db->UpdateUser(User("a", "two"), "a"));
  EXPECT_FALSE(cached("a", "one"));
  // The new password is not cached either until CheckUserLogin has verified it once.
  EXPECT_FALSE(cached("a", "two"));
}

TEST_F(DataModuleTest, UpdateUserKeepsOrReplacesThePassword) {
  ASSERT_TRUE(db->AddUser(User("a", "one")));
  // A call of duration 40 gives the user counters that UpdateUser must not overwrite.
  ASSERT_TRUE(db->AddCall(Call("c", "a", 40)));
  std::optional<tUserInfoModel> u;

  // A remembered login must not outlive a password change.
  ASSERT_TRUE(db->CheckUserLogin("a", "one", u));
  tUserInfoModel changed = User("a", "two");
  changed.remark = "night shift";
  EXPECT_TRUE(db->UpdateUser(changed, "a"));
  // "one" had just been accepted and cached, yet it is refused once the stored hash has changed.
  EXPECT_FALSE(db->CheckUserLogin("a", "one", u));
  EXPECT_TRUE(db->CheckUserLogin("a", "two", u));
  EXPECT_EQ(u->remark, "night shift");
  EXPECT_EQ(u->callduration, 40) << "counters untouched";

  // Empty password, and a model read back with its hash: both keep the login; rename keeps the row.
  const QString hash = u->password;
  // A model read back holds the stored hash in `password`; updating with it must keep that hash
  // rather than hash it again, and a rename must move the existing row.
  tUserInfoModel renamed = *u;
  renamed.username = "b";
  EXPECT_TRUE(db->UpdateUser(renamed, "a"));
  // An empty password also means "keep the stored hash", so the login below still works with
  // "two".
  renamed.password.clear();
  renamed.skypeid = "new.skype";
  EXPECT_TRUE(db->UpdateUser(renamed, "b"));
  EXPECT_TRUE(db->CheckUserLogin("b", "two", u));
  EXPECT_EQ(u->password, hash);
  EXPECT_EQ(u->skypeid, "new.skype");
  // No row is named "nobody", yet the result is true because success only reports that the
  // statement executed.
  EXPECT_TRUE(db->UpdateUser(renamed, "nobody")) << "true when the statement ran";
}

TEST_F(DataModuleTest, TextsAreStoredAsGivenWhateverTheyContain) {
  // Names with quotes, statement separators, a comment marker, an always-true condition, CJK
  // characters and LIKE wildcards must all round-trip unchanged as both name and password.
  const QString names[] = {"a\"b", "o'brien", "x; drop table tUser; --", "\" or \"1\"=\"1", "张三", "%_"};
  for (const QString& name : names) {
    ASSERT_TRUE(db->AddUser(User(name, name))) << name.toStdString();
    ASSERT_TRUE(db->AddCall(Call(name, name, 7)));
  }
  for (const QString& name : names) {
    std::optional<tUserInfoModel> u;
    EXPECT_TRUE(db->CheckUserLogin(name, name, u)) << name.toStdString();
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->username, name);
    // One added call shows up as calltimes 1 on the user's row.
    EXPECT_EQ(u->calltimes, 1);
    EXPECT_TRUE(db->CallExists(name));
    tCallList calls;
    TDataFilter f;
    f.UserName = name;
    EXPECT_EQ(db->QueryCalls(calls, f), 1) << name.toStdString();
  }
  // Deleting the name that looks like an always-true condition removes exactly one row: 6 users
  // minus 1 gives the 5 below.
  EXPECT_TRUE(db->DeleteUser("\" or \"1\"=\"1"));
  tUserList all;
  EXPECT_EQ(db->LoadAllUsers(all), 5);
  EXPECT_EQ(Raw("select username from tUser where username like '张%'"), "张三");
}

// A default-constructed module has no connection; each call returns false or 0 instead of
// throwing.
TEST(DataModule, EveryOperationFailsQuietlyWhenNotConnected) {
  TDataModule1 db;
  tUserInfoModel u;
  tCallModel c;
  std::optional<tUserInfoModel> out;
  tUserList users{u};
  tCallList calls;
  double a = 1, b = 2;
  EXPECT_FALSE(db.GetCallDateRange(a, b));
  EXPECT_FALSE(db.AddUser(u));
  EXPECT_FALSE(db.UpdateUser(u, "x"));
  EXPECT_FALSE(db.DeleteUser("x"));
  EXPECT_FALSE(db.CheckUserLogin("x", "y", out));
  EXPECT_FALSE(db.FindUser("x", out));
  EXPECT_EQ(db.LoadAllUsers(users), 0);
  // LoadAllUsers empties the output list even when it cannot query.
  EXPECT_TRUE(users.empty());
  EXPECT_FALSE(db.AddCall(c));
  EXPECT_EQ(db.LoadTodayCalls(calls), 0);
  EXPECT_EQ(db.QueryCalls(calls, TDataFilter{}), 0);
  EXPECT_FALSE(db.CallExists("x"));
  EXPECT_FALSE(db.SetCallRecordFile("x", "y"));
  EXPECT_FALSE(db.ClearCalls(true));
  // GetCallDateRange leaves its outputs untouched on failure.
  EXPECT_EQ(a, 1);
}

TEST_F(DataModuleTest, AccountWritesOnDuplicatesAndMissingRows) {
  ASSERT_TRUE(db->AddUser(User("a")));
  ASSERT_TRUE(db->AddUser(User("b")));
  struct Case {
    const char* name;
    std::function<bool()> op;
    bool result;
    const char* rows;  // the user names afterwards
  } cases[] = {
      {"add a second row of one name", [&] { return db->AddUser(User("a")); }, false, "a|b"},
      {"rename onto an existing name", [&] { return db->UpdateUser(User("b"), "a"); }, false, "a|b"},
      {"update a missing row", [&] { return db->UpdateUser(User("c"), "nobody"); }, true, "a|b"},
      {"delete a missing row", [&] { return db->DeleteUser("nobody"); }, true, "a|b"},
      {"rename", [&] { return db->UpdateUser(User("c"), "a"); }, true, "c|b"},
      {"delete", [&] { return db->DeleteUser("b"); }, true, "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op(), c.result) << c.name;
    // Raw joins the rows with "|"; ordering by rowid shows that a rename keeps the row's place,
    // giving "c|b" rather than "b|c".
    EXPECT_EQ(Raw("select username from tUser order by rowid"), c.rows) << c.name;
  }
}
