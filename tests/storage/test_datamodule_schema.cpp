/*
 * Tests opening the database file: the schema a new file gets, how a file left by an older
 * installation opens, and how a newer file or a file that is no database is refused and logged.
 * They also cover the text form of OLE dates, and the WAL checkpoint thread with the orderly
 * close. Files are prepared or inspected through RawExec and raw sqlite3 calls on a separate
 * connection, and LogCapture collects the module's log lines.
 */
#include "test_datamodule_fixture.h"

#include "uSqlite.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// Opens a connection of its own, runs the SQL and reports SQLite's message on failure; an ASSERT
// here returns only from this helper.
void RawExec(const QString& file, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}
}  // namespace

// A new file gets user_version equal to SchemaVersion, WAL journaling and two ux_ indexes, and a
// descending query over a createdate range uses ix_tCall_createdate.
TEST_F(DataModuleTest, NewDatabaseHasTheSchema) {
  EXPECT_EQ(Raw("pragma user_version"), QString::number(TDataModule1::SchemaVersion));
  EXPECT_EQ(Raw("pragma journal_mode"), "wal");
  EXPECT_EQ(Raw("select count(*) from sqlite_master where type='index' and name like 'ux_%'"), "2");
  EXPECT_EQ(Raw("explain query plan select * from tCall where createdate between 'a' and 'b' "
                "order by createdate desc")
                .contains("ix_tCall_createdate"),
            true);
}

// The tables have no types or constraints, user_version is 0, and two tUser rows share a name.
TEST(DataModuleSchema, OpensADatabaseAsAnOlderInstallationLeftIt) {
  QTemporaryDir dir;
  const QString file = dir.filePath("old.db");
  RawExec(file,
          "create table tUser(username,password,skypeid,skypepassword,createdate,quitpassword,calltimes,"
          "callfaildtimes,callduration,remark);"
          "create table tCall(callid,username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,"
          "isupload,callduration,recordfilename);"
          "insert into tUser values('dup','p1','','','2013-01-01 00:00:00','',1,0,5,'');"
          "insert into tUser values('dup','p2','','','2013-01-01 00:00:00','',2,0,6,'');"
          "insert into tCall values('c1','dup','','','2013-01-01 00:00:00','2013-01-01 00:00:00',"
          "'2013-01-01 00:01:00','1',60,'x.mp3');"
          "pragma user_version=0;");
  LogCapture log;
  TDataModule1 db;
  ASSERT_TRUE(db.ConnectDatabase(file));
  const QString text = log.Text();
  // The log names tUser.username, whose values repeat, and does not name tCall.callid, whose
  // values are unique.
  EXPECT_TRUE(text.contains("tUser.username")) << text.toStdString();
  EXPECT_FALSE(text.contains("tCall.callid")) << "call ids were unique and now are enforced";

  tUserList users;
  EXPECT_EQ(db.LoadAllUsers(users), 2) << "duplicate names are kept";
  std::optional<tUserInfoModel> u;
  EXPECT_TRUE(db.CheckUserLogin("dup", "p2", u)) << "the second row of a name still logs in";
  EXPECT_EQ(u->calltimes, 2);
  tCallList calls;
  TDataFilter f;
  f.UserName = "dup";
  ASSERT_EQ(db.QueryCalls(calls, f), 1);
  // An isupload stored as the text '1' reads back as the integer 1.
  EXPECT_EQ(calls[0].isupload, 1) << "the text \"1\" reads as 1";
  EXPECT_EQ(calls[0].callduration, 60);

  tCallModel c;
  c.callid = "c1";
  // The existing id c1 is now refused, while a new id is accepted.
  EXPECT_FALSE(db.AddCall(c));
  c.callid = "c2";
  EXPECT_TRUE(db.AddCall(c));
}

// A file made by the module is switched to the rollback journal, loses an index and is marked
// user_version 7. Opening it fails with "newer" in the error, the log names both versions, and no
// users load. The file's bytes stay identical and no -wal file appears, so the journal mode was
// not switched either.
TEST(DataModuleSchema, MissingIndexesReturnAndANewerSchemaIsRefusedUntouched) {
  QTemporaryDir dir;
  const QString file = dir.filePath("new.db");
  {
    TDataModule1 db;
    ASSERT_TRUE(db.ConnectDatabase(file));
  }
  // A newer program's file: refused and logged, and not one byte of it changes.
  RawExec(file, "pragma journal_mode=delete; drop index ix_tCall_createdate; pragma user_version=7;");
  auto bytes = [&file] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = bytes();
  ASSERT_FALSE(before.isEmpty());
  {
    LogCapture log;
    TDataModule1 db;
    EXPECT_FALSE(db.ConnectDatabase(file));
    EXPECT_FALSE(db.Connected());
    EXPECT_TRUE(db.LastDatabaseError().contains("newer")) << db.LastDatabaseError().toStdString();
    EXPECT_TRUE(log.Text().contains("schema version 7 is newer than this program's 1")) << log.Text().toStdString();
    tUserList users;
    EXPECT_EQ(db.LoadAllUsers(users), 0);
  }
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(QFileInfo::exists(file + "-wal"));

  // At this program's version the missing index returns; the version stays.
  RawExec(file, "pragma user_version=1;");
  TDataModule1 db;
  ASSERT_TRUE(db.ConnectDatabase(file));
  // After the open at version 1, a separate connection finds ix_tCall_createdate recreated and
  // user_version still 1.
  sqlite3* h = nullptr;
  sqlite3_open(file.toUtf8().constData(), &h);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(h,
                     "select (select user_version from pragma_user_version),"
                     "(select count(*) from sqlite_master where name='ix_tCall_createdate')",
                     -1, &q, nullptr);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 1);
  EXPECT_EQ(sqlite3_column_int(q, 1), 1);
  sqlite3_finalize(q);
  sqlite3_close(h);
}

// 4096 bytes of 'x' are no database: the open fails, the error text is set, and the log names the
// file. A path in a missing folder fails as well.
TEST(DataModuleSchema, AFileThatIsNoDatabaseIsRefusedAndLogged) {
  QTemporaryDir dir;
  const QString file = dir.filePath("garbage.db");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4096, 'x'));
  f.close();
  LogCapture log;
  TDataModule1 db;
  EXPECT_FALSE(db.ConnectDatabase(file));
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.LastDatabaseError().isEmpty());
  EXPECT_TRUE(log.Text().contains("Connect DB Error: " + file));
  EXPECT_FALSE(db.ConnectDatabase(dir.filePath("no/such/folder/x.db")));
}

TEST(DataModuleSchema, DefaultPathIsInTheDocumentsFolder) {
  EXPECT_TRUE(TDataModule1::DefaultDatabasePath().endsWith("ZelkServerDatabase.db"));
}

// OLE dates count days from 1899-12-30 00:00:00, so 2014-03-05 18:00:00 is 41703 + 0.75. A date
// without a time also parses, while text that is no date, or month 13, gives 0.
TEST(OleDate, TextRoundTrip) {
  struct Case {
    const char* text;
    double ole;
  } cases[] = {{"1899-12-30 00:00:00", 0},
               {"1900-01-01 00:00:00", 2},
               {"2014-03-05 18:00:00", 41703.75},
               {"2014-03-05 00:00:00", 41703}};
  for (const Case& c : cases) {
    EXPECT_EQ(TextToOleDate(QString(c.text)), c.ole) << c.text;
    EXPECT_EQ(OleDateToText(c.ole), c.text);
  }
  EXPECT_EQ(TextToOleDate(QStringLiteral("2014/03/05")), 41703);
  EXPECT_EQ(TextToOleDate(QStringLiteral("not a date")), 0);
  EXPECT_EQ(TextToOleDate(QStringLiteral("2014-13-05 00:00:00")), 0);
  // Milliseconds are rounded, then dropped: a stamp late in the second keeps its second and its day.
  struct Text {
    double ole;
    const char* text;
  } texts[] = {{41703.0 + 86399.6 / 86400, "2014-03-05 23:59:59"},
               {41703.0 + 86399.9996 / 86400, "2014-03-06 00:00:00"},
               {41703.0 + 36000.5 / 86400, "2014-03-05 10:00:00"},
               {41703.0 + 95.0 / 86400 - 1e-9, "2014-03-05 00:01:35"},
               {-693593, "0001-01-01 00:00:00"},
               {2958465.5, "9999-12-31 12:00:00"},
               {-693594.5, ""},
               {2958466, ""},
               {std::nan(""), ""},
               {INFINITY, ""},
               {1e300, ""}};
  // 86399.6 seconds is 86399600 ms and stays 23:59:59, while 86399.9996 seconds rounds to 86400000
  // ms and becomes the next day. Values outside 0001-01-01 to the end of 9999-12-31, or not
  // finite, give an empty text.
  for (const Text& t : texts) EXPECT_EQ(OleDateToText(t.ole), t.text) << t.ole;
}

// Checkpoints run on their own thread and connection; the writer's connection ends as the last one,
// so an orderly end still leaves the database whole and its log folded in.
TEST(WalCheckpointer, CheckpointsOffTheWritersThreadAndHandsBackOnStop) {
  QTemporaryDir dir;
  const QString file = dir.filePath("w.db");
  // The test drives a bare WAL connection directly; Stop before Start returns at once.
  TSqliteConnection db;
  ASSERT_EQ(db.Open(file), SQLITE_OK);
  ASSERT_EQ(db.Exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x)"), SQLITE_OK);
  TWalCheckpointer cp;
  cp.Stop();  // nothing started: nothing to do
  ASSERT_TRUE(cp.Start(db, file, 20));
  // 300 rows of 600 random bytes each grow the log, and the test waits up to 20 seconds for the
  // first checkpoint run.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(db.Exec("INSERT INTO t VALUES(randomblob(600))"), SQLITE_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cp.Runs() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(cp.Runs(), 0);
  // The second Stop does nothing, and the writer's connection keeps working after it.
  cp.Stop();
  cp.Stop();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(db.Exec("INSERT INTO t VALUES(1)"), SQLITE_OK);
  // Closing the last connection leaves no -wal file, and a new connection counts all 350 rows.
  db.Close();
  EXPECT_FALSE(QFile::exists(file + "-wal")) << "the last connection folded the log in";
  TSqliteConnection again;
  ASSERT_EQ(again.Open(file), SQLITE_OK);
  TSqliteStatement q;
  ASSERT_EQ(q.Prepare(again, "SELECT count(*) FROM t"), SQLITE_OK);
  ASSERT_EQ(q.Step(), SQLITE_ROW);
  EXPECT_EQ(q.ColumnInt(0), 350);
}

// 600 calls are stored, and then the module is destroyed at the end of the block.
TEST(DataModuleSchema, AnOrderlyEndFoldsTheLogInWhileCallsWereStillComing) {
  QTemporaryDir dir;
  const QString file = dir.filePath("d.db");
  {
    TDataModule1 db;
    ASSERT_TRUE(db.ConnectDatabase(file));
    for (int i = 0; i < 600; ++i) {
      tCallModel c;
      c.callid = QString::number(i);
      c.username = "a";
      c.createdate = c.callstartdate = c.callenddate = 45000.5;
      ASSERT_TRUE(db.AddCall(c));
    }
  }
  // The destroyed module left no -wal file, and a reopened module finds both the first and the
  // last call.
  EXPECT_FALSE(QFile::exists(file + "-wal"));
  TDataModule1 db;
  ASSERT_TRUE(db.ConnectDatabase(file));
  for (const char* id : {"0", "599"}) EXPECT_TRUE(db.CallExists(id)) << id;
}
