/*
 * Tests the call table of TDataModule1 on the DataModuleTest fixture: storing calls with AddCall
 * and AddCallFromRecordFile, how that raises the agent's counters, list reads through QueryCalls
 * and LoadTodayCalls, the call date range, clearing, and use from several threads. Rows are built
 * with the fixture's Call and User helpers. They are checked both through the module and through
 * Raw on a second connection, which shows the stored text exactly. The fixed clock puts "today" on
 * 2014-03-05 and gives each call its createdate.
 */
#include "test_datamodule_fixture.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {
// Turns a call list into its recordfilename values in order, so a read's order and content compare
// as one list; the tests store a row label in recordfilename.
QStringList Files(const tCallList& calls) {
  QStringList out;
  for (const tCallModel& c : calls) out << c.recordfilename;
  return out;
}
}  // namespace

// Each case gives one call's duration and the counters expected after it. A duration of zero or
// below counts as a failed call and adds nothing to callduration, while 95 gives 1 call, 0
// failures and 95 seconds. The repeated call id is refused and must leave the counters as they
// were.
TEST_F(DataModuleTest, AddCallRaisesTheAgentCountersOnceInOneTransaction) {
  struct Case {
    int duration;
    int calltimes, callfaildtimes, callduration;
  } cases[] = {{0, 1, 1, 0}, {95, 1, 0, 95}, {-3, 1, 1, 0}};
  int n = 0;
  for (const Case& c : cases) {
    const QString agent = QString("agent%1").arg(n++);
    ASSERT_TRUE(db->AddUser(User(agent)));
    tCallModel call = Call("id-" + agent, agent, c.duration);
    EXPECT_TRUE(db->AddCall(call));
    call.recordfilename = "other";
    EXPECT_FALSE(db->AddCall(call)) << "the same call id twice";
    const tUserInfoModel u = Counters(agent);
    EXPECT_EQ(u.calltimes, c.calltimes) << c.duration;
    EXPECT_EQ(u.callfaildtimes, c.callfaildtimes) << c.duration;
    EXPECT_EQ(u.callduration, c.callduration) << c.duration;
    // The first row's file name is still stored, so the refused duplicate changed nothing.
    EXPECT_EQ(Raw(qPrintable("select recordfilename from tCall where callid='id-" + agent + "'")),
              "file-id-" + agent);
  }
  // Stored text is exactly the statement's: date-times as "yyyy-MM-dd hh:mm:ss", numbers as integers.
  EXPECT_EQ(Raw("select callid,username,skypeid,partnerskypeid,createdate,callstartdate,callenddate,"
                "typeof(isupload),callduration from tCall where callid='id-agent1'"),
            "id-agent1|agent1|agent1.skype|partner-id-agent1|2014-03-05 17:08:09|2014-03-05 10:00:00|"
            "2014-03-05 10:01:35|integer|95");
}

// The trigger aborts every update of tUser, so raising the counters fails. AddCall then returns
// false, no call row remains, and SQLite's message reaches LastDatabaseError. Once the trigger is
// dropped the same id is accepted, which shows nothing of the first attempt stayed.
TEST_F(DataModuleTest, AddCallStoresNothingWhenTheCounterUpdateFails) {
  ASSERT_TRUE(db->AddUser(User("a")));
  Raw("create trigger no_update before update on tUser begin select raise(abort, 'refused'); end");
  EXPECT_FALSE(db->AddCall(Call("c1", "a", 95)));
  EXPECT_FALSE(db->CallExists("c1"));
  EXPECT_TRUE(db->LastDatabaseError().contains("refused"));
  Raw("drop trigger no_update");
  EXPECT_TRUE(db->AddCall(Call("c1", "a", 95)));
  EXPECT_EQ(Counters("a").callduration, 95);
}

// Each case sets one date field through a pointer to member to a value that has no date-time text:
// NaN, infinity, or a day count outside the years 1 to 9999. None of them stores a row or raises
// the agent's counter.
TEST_F(DataModuleTest, AddCallRefusesDatesWithoutATextForm) {
  ASSERT_TRUE(db->AddUser(User("a")));
  struct Case {
    const char* name;
    double tCallModel::*field;
    double value;
  } cases[] = {{"start NaN", &tCallModel::callstartdate, std::nan("")},
               {"end infinite", &tCallModel::callenddate, INFINITY},
               {"created after the year 9999", &tCallModel::createdate, 3e6},
               {"start before the year 1", &tCallModel::callstartdate, -7e5}};
  for (const Case& c : cases) {
    tCallModel call = Call("c", "a", 30);
    call.*c.field = c.value;
    EXPECT_FALSE(db->AddCall(call)) << c.name;
  }
  EXPECT_EQ(Raw("select count(*) from tCall"), "0");
  EXPECT_EQ(Counters("a").calltimes, 0);
  // A zero date (a short call record) is an ordinary date.
  tCallModel zero = Call("z", "a", 0);
  zero.callstartdate = zero.callenddate = 0;
  EXPECT_TRUE(db->AddCall(zero));
  // Day 0 is stored as 1899-12-30 00:00:00.
  EXPECT_EQ(Raw("select callstartdate,callenddate from tCall"), "1899-12-30 00:00:00|1899-12-30 00:00:00");
}

// No tUser row exists for this agent, yet the call is stored and AddCall returns true.
TEST_F(DataModuleTest, AddCallForAnUnknownAgentStillStoresTheCall) {
  EXPECT_TRUE(db->AddCall(Call("c1", "nobody", 10)));
  EXPECT_TRUE(db->CallExists("c1"));
  EXPECT_FALSE(db->CallExists("c2"));
}

// Each case describes the earlier call record with the same id (storedDuration -1 means there is
// none) and the recording's info block: its duration, its magic, and how many audio bytes come
// before it. It then gives the expected result, row count, counters and stored partner. When the
// record came first, its row keeps its partner and the counters are not raised a second time.
// Otherwise the row takes the block's ids and start time and the clock's createdate.
TEST_F(DataModuleTest, AddCallFromRecordFile) {
  struct Case {
    const char* name;
    int storedDuration;  // -1: no call record before the recording
    int blockDuration;
    const char* magic;
    int audio;
    bool result;
    int rows;
    int calltimes, callduration;
    const char* partner;  // of the stored row
  } cases[] = {
      {"connected call stored first, then its recording", 95, 95, "UPC0", 1000, true, 1, 1, 95, "partner-c"},
      {"failed call stored first", 0, 0, "UPC0", 1000, true, 1, 1, 0, "partner-c"},
      {"recording before the call record", -1, 95, "UPC0", 1000, true, 1, 1, 95, "+8613800000000"},
      {"recording of a failed call, no record", -1, 0, "UPC0", 1000, true, 1, 1, 0, "+8613800000000"},
      {"magic in lower case", -1, 95, "upc0", 1000, false, 0, 0, 0, ""},
      {"file shorter than the block", -1, 95, "UPC0", -1, false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty table and a new agent, so the counters begin at zero.
    ASSERT_TRUE(db->ClearCalls(true));
    ASSERT_TRUE(db->DeleteUser("agent"));
    ASSERT_TRUE(db->AddUser(User("agent")));
    if (c.storedDuration >= 0) {
      ASSERT_TRUE(db->AddCall(Call("c", "agent", c.storedDuration)));
    }
    QString file = Recording("rec.mp3", c.blockDuration, c.magic, c.audio < 0 ? 0 : c.audio);
    // With no audio the file holds only the block, and cutting it to 95 bytes leaves less than a
    // whole block.
    if (c.audio < 0) QFile::resize(file, 95);
    EXPECT_EQ(db->AddCallFromRecordFile("agent", "c", file), c.result);
    EXPECT_EQ(Raw("select count(*) from tCall").toInt(), c.rows);
    const tUserInfoModel u = Counters("agent");
    EXPECT_EQ(u.calltimes, c.calltimes);
    EXPECT_EQ(u.callduration, c.callduration);
    if (c.rows == 0) continue;
    // A stored recording sets isupload to 1 and recordfilename to the file's path.
    EXPECT_EQ(Raw("select isupload, recordfilename, partnerskypeid from tCall"),
              QString("1|%1|%2").arg(file, c.partner));
    if (c.storedDuration < 0) {
      EXPECT_EQ(Raw("select skypeid,createdate,callstartdate from tCall"),
                "agent.skype|2014-03-05 17:08:09|2014-03-05 16:00:00");
    }
  }
}

// SetCallRecordFile sets isupload to the integer 1 and replaces the path, leaving the duration
// alone. For an id with no row it still returns true.
TEST_F(DataModuleTest, SetCallRecordFileChangesOnlyPathAndState) {
  ASSERT_TRUE(db->AddCall(Call("c1", "a", 5)));
  EXPECT_TRUE(db->SetCallRecordFile("c1", "/rec/a/c1.mp3"));
  EXPECT_TRUE(db->SetCallRecordFile("missing", "/x")) << "true when the statement ran";
  EXPECT_EQ(Raw("select isupload,typeof(isupload),recordfilename,callduration from tCall"),
            "1|integer|/rec/a/c1.mp3|5");
}

// Each row's recordfilename holds its id, and the creation times rise with the id, so the
// newest-first order is 4, 3, 2, 1. The filter braces give agent, partner text, start and end day,
// minimum and maximum duration, and talk time (1 with, 2 without).
TEST_F(DataModuleTest, QueryCallsKeepsEveryClauseNewestFirst) {
  struct Row {
    const char* id;
    const char* user;
    const char* partner;
    const char* start;
    const char* created;
    int duration;
  } rows[] = {
      {"1", "agent1", "alice", "2014-03-01 00:00:00", "2014-03-01 08:00:00", 0},
      {"2", "agent1", "bob_x", "2014-03-05 23:59:59", "2014-03-06 08:00:00", 30},
      {"3", "agent2", "ALICE", "2014-03-06 00:00:00", "2014-03-07 08:00:00", 31},
      {"4", "agent10", "carol", "2014-02-28 23:59:59", "2014-03-08 08:00:00", 95},
  };
  for (const Row& r : rows) {
    tCallModel c = Call(r.id, r.user, r.duration, r.start);
    c.partnerskypeid = r.partner;
    c.createdate = TextToOleDate(QString(r.created));
    c.recordfilename = r.id;
    ASSERT_TRUE(db->AddCall(c));
  }
  // The bounds fall at midday yet count as whole days. From d1 to d5, row 1 (03-01 00:00:00) and
  // row 2 (03-05 23:59:59) match, but row 3 (03-06 00:00:00) does not.
  const double d1 = TextToOleDate(QStringLiteral("2014-03-01 12:00:00"));
  const double d5 = TextToOleDate(QStringLiteral("2014-03-05 12:00:00"));
  const double first = TextToOleDate(QStringLiteral("2014-02-28 12:00:00"));
  const double last = TextToOleDate(QStringLiteral("2014-03-06 12:00:00"));
  struct Case {
    const char* name;
    TDataFilter f;
    QStringList expected;
  } cases[] = {
      {"no condition", {}, {"4", "3", "2", "1"}},
      {"agent exact", {"agent1", "", 0, 0, 0, 0, 0}, {"2", "1"}},
      {"partner contains, letter case ignored", {"", "lic", 0, 0, 0, 0, 0}, {"3", "1"}},
      {"call-start days, whole days", {"", "", d1, d5, 0, 0, 0}, {"2", "1"}},
      // The range of the whole history is read along another index: the same rows, newest first.
      {"every call day", {"", "", first, last, 0, 0, 0}, {"4", "3", "2", "1"}},
      {"every call day, one agent", {"agent1", "", first, last, 0, 0, 0}, {"2", "1"}},
      {"all but the last call day", {"", "", first, d5, 0, 0, 0}, {"4", "2", "1"}},
      {"min 0 means no duration clause", {"", "", 0, 0, 0, 30, 0}, {"4", "3", "2", "1"}},
      {"duration range", {"", "", 0, 0, 30, 31, 0}, {"3", "2"}},
      {"with talk time", {"", "", 0, 0, 0, 0, 1}, {"4", "3", "2"}},
      {"without talk time", {"", "", 0, 0, 0, 0, 2}, {"1"}},
      {"all together", {"agent1", "o", d1, d5, 1, 100, 1}, {"2"}},
      {"quote in the agent name", {"agent1\" or \"1\"=\"1", "", 0, 0, 0, 0, 0}, {}},
  };
  // "agent1" does not match "agent10", and "lic" finds "ALICE". A zero minimum drops the maximum
  // as well. The quoted name is matched as a plain value and finds no row.
  for (const Case& c : cases) {
    tCallList calls;
    calls.push_back(Call("kept", "x", 0));
    calls.back().recordfilename = "kept";
    // Each list starts with one "kept" entry: QueryCalls appends to the list and returns only the
    // number of rows it added, and the appended rows carry an empty callid.
    const int n = db->QueryCalls(calls, c.f);
    EXPECT_EQ(n, c.expected.size()) << c.name;
    EXPECT_EQ(Files(calls), QStringList{"kept"} + c.expected) << c.name;
    if (n > 0) {
      EXPECT_TRUE(calls.back().callid.isEmpty()) << c.name;
    }
  }
}

// Of five creation times around 2014-03-05, only the three from 00:00:00 through 23:59:59 of the
// clock's day load, newest creation first.
TEST_F(DataModuleTest, LoadTodayCallsByCreationDay) {
  const char* created[] = {"2014-03-04 23:59:59", "2014-03-05 00:00:00", "2014-03-05 23:59:59",
                           "2014-03-05 12:00:00", "2014-03-06 00:00:00"};
  int i = 0;
  for (const char* c : created) {
    tCallModel m = Call(QString::number(i), "a", 3);
    m.createdate = TextToOleDate(QString(c));
    m.recordfilename = c;
    ASSERT_TRUE(db->AddCall(m));
    ++i;
  }
  tCallList calls;
  EXPECT_EQ(db->LoadTodayCalls(calls), 3);
  EXPECT_EQ(Files(calls), (QStringList{"2014-03-05 23:59:59", "2014-03-05 12:00:00", "2014-03-05 00:00:00"}));
  EXPECT_EQ(calls[0].callduration, 3);
  EXPECT_EQ(OleDateToText(calls[0].callstartdate), "2014-03-05 10:00:00");
  EXPECT_EQ(OleDateToText(calls[0].createdate), "2014-03-05 23:59:59");

  // With tCall gone, LoadTodayCalls throws EDatabaseError instead of returning a count, and the
  // AddUser that follows succeeds only because the throw released the module's lock.
  Raw("drop table tCall");
  calls.clear();
  EXPECT_THROW(db->LoadTodayCalls(calls), EDatabaseError);
  EXPECT_TRUE(db->AddUser(User("after"))) << "the lock was released";
}

// On an empty table both ends become the clock's now, and the call returns true.
TEST_F(DataModuleTest, GetCallDateRange) {
  double first = 1, last = 2;
  EXPECT_TRUE(db->GetCallDateRange(first, last));
  EXPECT_EQ(first, now);
  EXPECT_EQ(last, now);

  ASSERT_TRUE(db->AddCall(Call("1", "a", 10, "2013-07-02 09:00:00")));
  ASSERT_TRUE(db->AddCall(Call("2", "a", 10, "2014-01-10 22:00:00")));  // ends the same day
  // The range ignores the row whose start is not a date. It runs from midnight of the first start
  // day to 23:59:59 of the last day, here 2013-07-02 to 2014-01-10.
  Raw("insert into tCall(callid,callstartdate,callenddate) values('bad','not a date','2099-01-01 00:00:00')");
  EXPECT_TRUE(db->GetCallDateRange(first, last));
  EXPECT_EQ(OleDateToText(first), "2013-07-02 00:00:00");
  EXPECT_EQ(OleDateToText(last), "2014-01-10 23:59:59");

  // The latest call without an end date: its start day counts.
  Raw("insert into tCall(callid,callstartdate,callenddate) values('open','2014-02-01 10:00:00','')");
  EXPECT_TRUE(db->GetCallDateRange(first, last));
  EXPECT_EQ(OleDateToText(last), "2014-02-01 23:59:59");

  // When the read fails, the result is false and both outputs keep their earlier values.
  Raw("drop table tCall");
  first = last = 7;
  EXPECT_FALSE(db->GetCallDateRange(first, last));
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 7);
}

// Two calls, one of them failed, total 10 seconds. Clearing without a reset keeps "2 1 10" on the
// agent, and clearing with a reset zeroes all three counters.
TEST_F(DataModuleTest, ClearCalls) {
  for (bool reset : {false, true}) {
    ASSERT_TRUE(db->DeleteUser("a"));
    ASSERT_TRUE(db->AddUser(User("a")));
    ASSERT_TRUE(db->AddCall(Call("1", "a", 10)));
    ASSERT_TRUE(db->AddCall(Call("2", "a", 0)));
    EXPECT_TRUE(db->ClearCalls(reset));
    EXPECT_EQ(Raw("select count(*) from tCall"), "0");
    const tUserInfoModel u = Counters("a");
    EXPECT_EQ(QString("%1 %2 %3").arg(u.calltimes).arg(u.callfaildtimes).arg(u.callduration),
              reset ? "0 0 0" : "2 1 10")
        << reset;
  }
}

TEST_F(DataModuleTest, ConcurrentCallsKeepTheCountersExact) {
  ASSERT_TRUE(db->AddUser(User("a", "pw")));
  // Call ids are 2i + t/2, so threads 0 and 1 offer the same ids, and so do threads 2 and 3. At i
  // = 1, for example, ids 2 and 3 are each offered twice, so exactly half of the 200 attempts are
  // stored.
  constexpr int kThreads = 4, kCalls = 50;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0}, logins{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Every call id is offered twice, by two threads.
        stored += db->AddCall(Call(QString("%1").arg(i * kThreads / 2 + t / 2), "a", i % 2 ? 10 : 0));
        std::optional<tUserInfoModel> u;
        logins += db->CheckUserLogin("a", "pw", u);
        tCallList calls;
        db->LoadTodayCalls(calls);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(stored, kThreads * kCalls / 2);
  EXPECT_EQ(logins, kThreads * kCalls);
  EXPECT_EQ(Raw("select count(*) from tCall").toInt(), stored.load());
  // calltimes equals the number of rows, and callduration is 10 for every row with a positive
  // duration (odd i), so no concurrent update was lost.
  EXPECT_EQ(Counters("a").calltimes, stored.load());
  EXPECT_EQ(Raw("select sum(callduration>0) from tCall").toInt() * 10, Counters("a").callduration);
}

// The call lists read through a connection of their own: an agent's call is stored while a list
// read is under way (the visitor holds the read open until the write is done), and the read shows
// the table as it was when it began.
TEST_F(DataModuleTest, ACallIsStoredWhileAListReadIsUnderWay) {
  ASSERT_TRUE(db->AddUser(User("agent")));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->AddCall(Call(QString("old%1").arg(i), "agent", 10)));
  // Three kinds of list read go through the same check, each given a visitor that sees every row.
  struct Read {
    const char* name;
    std::function<int(const TCallVisitor&)> run;
  } reads[] = {
      {"history", [&](const TCallVisitor& v) { return db->QueryCalls(TDataFilter{}, v); }},
      {"history of every call day",
       [&](const TCallVisitor& v) {
         TDataFilter f;
         // A start day of yesterday with an end of today covers every call day in the table.
         f.StartDate = now - 1;
         f.EndDate = now;
         return db->QueryCalls(f, v);
       }},
      {"today", [&](const TCallVisitor& v) { return db->LoadTodayCalls(v); }},
  };
  int stored = 3;
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    std::future<bool> write;
    bool writeDone = false;
    // The first row the visitor sees starts AddCall on another thread and waits up to 60 seconds
    // while the read stays open. If the read blocked the write, writeDone would stay false. n is
    // the number of rows stored before the write, so the read shows the table as it was when it
    // began, and the QueryCalls that follows sees one more row.
    const int n = r.run([&](const TCallRowRef&) {
      if (!write.valid()) {
        write = std::async(std::launch::async, [&] { return db->AddCall(Call(QString("new%1").arg(stored), "agent", 5)); });
        writeDone = write.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      }
      return true;
    });
    ASSERT_TRUE(write.valid());
    EXPECT_TRUE(writeDone) << "the write waited for the read";
    EXPECT_TRUE(write.get());
    EXPECT_EQ(n, stored);
    ++stored;
    tCallList after;
    EXPECT_EQ(db->QueryCalls(after, TDataFilter{}), stored);
  }
  // Every call starts at 2014-03-05 10:00:00, so the first day is the floor of that date's value.
  double first = 0, last = 0;
  ASSERT_TRUE(db->GetCallDateRange(first, last));
  EXPECT_EQ(first, std::floor(TextToOleDate(QStringLiteral("2014-03-05 10:00:00"))));
}
