/*
 * Fills a recorder database with demonstration data. Accounts go through TDataModule1, so its
 * schema and password hashing apply. Calls are drafted in memory from one mt19937 seeded with
 * o.Seed, sorted by creation time, then written straight into tCall with SQLite in one
 * transaction. The tUser call counters are then raised to match. Optional recording files go into
 * one folder per agent. Only rows actually inserted (INSERT OR IGNORE) count toward the results
 * and the counters.
 */
#include "AgentSeed.h"

#include "uDataModule.h"
#include "uRecordManager.h"
#include "uCodePage.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {
// Word lists that MakeAgents and MakePartners draw from.
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                 "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋",
                              "勇", "艳", "杰", "娟", "涛", "明", "超", "秀英", "霞", "平"};
const char* const kPinyinSurnames[] = {"wang", "li", "zhang", "liu", "chen", "yang", "huang", "zhao",
                                       "wu", "zhou", "xu", "sun", "ma", "zhu", "hu", "guo"};
const char* const kPinyinGiven[] = {"wei", "fang", "na", "min", "jing", "li", "qiang", "lei",
                                    "jun", "yang", "yong", "yan", "jie", "juan", "tao", "ming"};
const char* const kFirstNames[] = {"anna", "ben", "carla", "david", "emma", "felix", "grace", "henry",
                                   "iris", "jack", "kate", "leo", "maria", "nick", "olga", "paul"};
const char* const kLastNames[] = {"smith", "mueller", "rossi", "garcia", "novak", "kowalski", "tanaka",
                                  "kim", "nguyen", "silva", "dubois", "jensen"};
const char* const kCountryPrefixes[] = {"+86138", "+86139", "+86150", "+86186", "+8610", "+8621",
                                        "+1415", "+4930", "+4420", "+8190", "+85291"};

template <std::size_t N>
const char* Pick(const char* const (&list)[N], std::mt19937& rng) {
  // Draws a uniform index over the whole list.
  return list[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

struct TAgent {
  QString name;
  QString skypeid;
  // Tallies of inserted calls, later added to the user's counters in tUser.
  int64_t calls = 0, failed = 0, talk = 0;
};

// Agent names as a call centre has them: Chinese names, pinyin logins, numbered seats.
std::vector<TAgent> MakeAgents(int count, std::mt19937& rng) {
  std::vector<TAgent> agents;
  std::set<QString> used;
  std::uniform_int_distribution<int> kind(0, 9);
  // Loops until count distinct names exist; i counts attempts, so numbered names and suffixes use
  // the attempt number, not the agent number.
  for (int i = 0; agents.size() < static_cast<std::size_t>(count); ++i) {
    QString name;
    const int k = kind(rng);
    if (k < 4)
      name = QString::fromUtf8(Pick(kSurnames, rng)) + QString::fromUtf8(Pick(kGiven, rng));
    else if (k < 8)
      name = QString::fromLatin1(Pick(kPinyinSurnames, rng)) + QString::fromLatin1(Pick(kPinyinGiven, rng));
    else
      name = QStringLiteral("agent%1").arg(i + 1, 3, 10, QLatin1Char('0'));
    // A repeated name gets the attempt number appended, for example wangwei7 on attempt 6. If that
    // name is taken as well, the attempt is dropped.
    if (used.count(name)) name += QString::number(i + 1);
    if (!used.insert(name).second) continue;
    TAgent a;
    a.name = name;
    // Seats are numbered in the order agents are accepted, zero-padded to four digits.
    a.skypeid = QStringLiteral("zelk.seat%1").arg(agents.size() + 1, 4, 10, QLatin1Char('0'));
    agents.push_back(a);
  }
  return agents;
}

// Partners: Skype names and phone numbers, some called again and again.
std::vector<QString> MakePartners(std::size_t count, std::mt19937& rng) {
  std::vector<QString> partners;
  partners.reserve(count);
  std::uniform_int_distribution<int> kind(0, 9), digit(0, 9), year(60, 99);
  for (std::size_t i = 0; i < count; ++i) {
    const int k = kind(rng);
    if (k < 5) {
      // Pads the prefix with random digits to 14 characters: +86138 gets 8 more.
      QString n = QString::fromLatin1(Pick(kCountryPrefixes, rng));
      while (n.size() < 14) n += QChar('0' + digit(rng));
      partners.push_back(n);
    } else if (k < 9) {
      partners.push_back(QString::fromLatin1(Pick(kFirstNames, rng)) + QLatin1Char('.') +
                         QString::fromLatin1(Pick(kLastNames, rng)) + QString::number(year(rng)));
    } else {
      // A 32-bit draw written as 8 hex digits.
      partners.push_back(QStringLiteral("live:.cid.%1").arg(rng(), 8, 16, QLatin1Char('0')));
    }
  }
  // Always appended, so the list holds count + 1 entries.
  partners.push_back(QStringLiteral("echo123"));
  return partners;
}

struct TCallDraft {
  // Times are OLE dates in days; duration is in seconds, with 0 for an unanswered call.
  double start, end, created;
  int agent;
  int duration;
};

// Always returns false so callers can return it directly. Appends SQLite's message when a handle
// is given.
bool Fail(std::string& error, const std::string& what, sqlite3* db = nullptr) {
  error = what + (db ? std::string(": ") + sqlite3_errmsg(db) : std::string());
  return false;
}

QString DefaultRecordDir() {
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath();
  return QDir(docs).filePath(QStringLiteral("zelkserver_recordfile"));
}
}  // namespace

bool SeedDatabase(const TSeedOptions& o, TSeedResult& result, std::string& error,
                  const std::function<void(const std::string&)>& progress) {
  result = {};
  if (o.Db.isEmpty()) return Fail(error, "no database file given");
  std::mt19937 rng(o.Seed);
  const double now = o.Now > 0 ? o.Now : NowOleDate();
  const double today = std::floor(now);
  // A negative account count is treated as none.
  std::vector<TAgent> agents = MakeAgents(std::max(o.Accounts, 0), rng);
  if (agents.empty() && o.Calls > 0) return Fail(error, "calls need at least one account");

  // Accounts through the database unit (its schema, its password hashes). The demonstration agents
  // share one hash of their common password: one costly hash instead of thousands.
  {
    TDataModule1 dm;
    dm.SetClock([now] { return now; });
    if (!dm.ConnectDatabase(o.Db)) return Fail(error, "cannot open " + o.Db.toStdString());
    if (sodium_init() < 0) return Fail(error, "libsodium cannot start");
    char hash[crypto_pwhash_STRBYTES];
    const QByteArray pw = o.AgentPassword.toUtf8();
    if (crypto_pwhash_str(hash, pw.constData(), static_cast<unsigned long long>(pw.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return Fail(error, "out of memory while hashing the password");
    auto add = [&](const QString& name, const QString& password, const QString& skypeid) {
      std::optional<tUserInfoModel> existing;
      // An existing account is left untouched and not counted.
      if (dm.FindUser(name, existing) && existing) return;  // an existing account stays as it is
      tUserInfoModel u;
      u.username = name;
      u.password = password;
      u.skypeid = skypeid;
      // Accounts are dated o.Days days before now.
      u.createdate = now - static_cast<double>(o.Days);
      if (dm.AddUser(u)) ++result.Accounts;
    };
    if (!o.User.isEmpty()) add(o.User, o.UserPassword, QString());
    // The agents get the precomputed hash string as their password, while o.User gets its password
    // as given.
    for (const TAgent& a : agents) add(a.name, QString::fromLatin1(hash), a.skypeid);
    // Wipes the hash buffer once every agent has been added.
    sodium_memzero(hash, sizeof hash);
  }
  if (o.Calls <= 0) return true;

  // The calls, in the order a server stores them (by their end).
  const int days = std::max(o.Days, 1);
  std::vector<TCallDraft> drafts(static_cast<std::size_t>(o.Calls));
  std::uniform_int_distribution<int> day(0, days - 1), agentPick(0, static_cast<int>(agents.size()) - 1);
  std::uniform_real_distribution<double> workday(8.0 / 24, 20.0 / 24), unit(0, 1);
  std::lognormal_distribution<double> talk(5.0, 0.9);  // median about 150 s
  for (TCallDraft& c : drafts) {
    // d is a midnight in the last days days: with 30 days, from today - 29 to today.
    const double d = today - days + 1 + day(rng);
    double t = d + workday(rng);
    // A time less than an hour before now, or later, can only be drawn today. It is redrawn
    // uniformly between midnight and an hour before now, or set to midnight when now is within the
    // first hour. At noon, a draw of 19:12 becomes d + u * (0.5 - 1/24).
    if (t > now - 1.0 / 24) t = d + unit(rng) * std::max(now - d - 1.0 / 24, 0.0);
    c.start = t;
    c.agent = agentPick(rng);
    // About 12% of calls go unanswered with duration 0; the rest take the lognormal draw plus 5 s,
    // capped at 7200 s.
    c.duration = unit(rng) < 0.12 ? 0 : static_cast<int>(std::min(talk(rng) + 5, 7200.0));
    const int ring = 5 + static_cast<int>(unit(rng) * 25);
    // An unanswered call ends after its ring time of 5 to 29 s.
    c.end = c.start + (c.duration > 0 ? c.duration : ring) / 86400.0;
    // The row is created 1 to 5 s after the call ends.
    c.created = c.end + (1 + unit(rng) * 4) / 86400.0;
  }
  // After the sort, call id numbers rise with creation time.
  std::sort(drafts.begin(), drafts.end(), [](const TCallDraft& a, const TCallDraft& b) { return a.created < b.created; });
  // One partner per four calls, at least 50, plus echo123: 10,000 calls give 2,501.
  const std::vector<QString> partners = MakePartners(std::max<std::size_t>(drafts.size() / 4, 50), rng);
  std::uniform_int_distribution<std::size_t> partnerPick(0, partners.size() - 1);
  const QString recordDir = QDir::toNativeSeparators(o.RecordDir.isEmpty() ? DefaultRecordDir() : o.RecordDir);

  sqlite3* db = nullptr;
  // Opened without the create flag, so a missing file fails here.
  if (sqlite3_open_v2(o.Db.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const bool r = Fail(error, "cannot open " + o.Db.toStdString(), db);
    // Closed on failure as well, since the open may still return a handle.
    sqlite3_close(db);
    return r;
  }
  // Waits up to 5 s for locks held by other connections.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* ins = nullptr;
  // BEGIN IMMEDIATE takes the write lock at once. The inserts and counter updates then commit or
  // roll back together.
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "INSERT OR IGNORE INTO tCall (callid,username,skypeid,partnerskypeid,createdate,"
                               "callstartdate,callenddate,isupload,callduration,recordfilename) "
                               "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
                               -1, &ins, nullptr) == SQLITE_OK;
  auto bindText = [&](int i, const QString& s) {
    const QByteArray b = s.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because b is gone when the
    // lambda returns.
    sqlite3_bind_text(ins, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  };
  // The tag comes from the seeded generator: different seeds give distinct call ids. With the same
  // seed and options the ids repeat, and INSERT OR IGNORE skips those rows.
  const QString runTag = QString::number(rng(), 36);
  std::set<QString> madeFolders;
  for (std::size_t i = 0; ok && i < drafts.size(); ++i) {
    const TCallDraft& c = drafts[i];
    TAgent& a = agents[static_cast<std::size_t>(c.agent)];
    const QString callid = QStringLiteral("seed-%1-%2").arg(runTag).arg(i + 1);
    const QString partner = partners[partnerPick(rng)];
    const double r = unit(rng);
    // With NoRecordingShare 0.1 and FailedShare 0.05, r = 0.07 gives 0, r = 0.12 gives 2 and r =
    // 0.4 gives 1. Unanswered calls always get 0.
    const int isupload = c.duration <= 0 || r < o.NoRecordingShare ? 0 : r < o.NoRecordingShare + o.FailedShare ? 2 : 1;
    QString file;
    if (isupload == 1) {
      const QString folder = recordDir + QDir::separator() + a.name;
      // Only calls with isupload 1 get a file name; all other rows store an empty one.
      file = folder + QDir::separator() + callid + QStringLiteral(".mp3");
      if (o.MakeFiles) {
        // Each folder is created once per run.
        if (madeFolders.insert(folder).second) QDir().mkpath(folder);
        TRecordInfo info{};
        std::memcpy(info.Magic, "UPC0", 4);
        ToAnsiField(a.skypeid, info.SkypeId, sizeof info.SkypeId);
        ToAnsiField(partner, info.PartnerId, sizeof info.PartnerId);
        info.StartTime = c.start;
        info.EndTime = c.end;
        info.Duration = c.duration;
        QFile f(file);
        if (f.open(QIODevice::WriteOnly)) {
          // The file is 1024 zero bytes followed by the block TRecordManager makes from info. A
          // file that cannot be opened is not counted, but its name is still stored in the row.
          f.write(QByteArray(1024, '\0') + TRecordManager::BlockBytes(info));
          ++result.Files;
        }
      }
    }
    // Reset before rebinding, because a stepped statement must be reset before it can run again.
    sqlite3_reset(ins);
    bindText(1, callid);
    bindText(2, a.name);
    bindText(3, a.skypeid);
    bindText(4, partner);
    bindText(5, OleDateToText(c.created));
    bindText(6, OleDateToText(c.start));
    bindText(7, OleDateToText(c.end));
    sqlite3_bind_int(ins, 8, isupload);
    sqlite3_bind_int(ins, 9, c.duration);
    bindText(10, file);
    ok = sqlite3_step(ins) == SQLITE_DONE;
    // No change means a row with this call id already existed, so the call raises no counter.
    if (ok && sqlite3_changes(db) > 0) {
      ++result.Calls;
      // Today counts calls created since midnight of now.
      if (c.created >= today) ++result.Today;
      ++a.calls;
      if (c.duration > 0)
        a.talk += c.duration;
      else
        ++a.failed;
    }
    if (progress && (i + 1) % 200000 == 0) progress(std::to_string(i + 1) + " calls written");
  }
  if (!ok) Fail(error, "insert failed", db);
  sqlite3_finalize(ins);
  // The counters as AddCall would have raised them.
  sqlite3_stmt* up = nullptr;
  // The counters are raised by deltas, so values already stored are kept.
  if (ok)
    ok = sqlite3_prepare_v2(db,
                            "UPDATE tUser SET calltimes=calltimes+?1,callfaildtimes=callfaildtimes+?2,"
                            "callduration=callduration+?3 WHERE username=?4",
                            -1, &up, nullptr) == SQLITE_OK;
  for (std::size_t i = 0; ok && i < agents.size(); ++i) {
    const TAgent& a = agents[i];
    if (a.calls == 0) continue;
    sqlite3_reset(up);
    sqlite3_bind_int64(up, 1, a.calls);
    sqlite3_bind_int64(up, 2, a.failed);
    sqlite3_bind_int64(up, 3, a.talk);
    const QByteArray n = a.name.toUtf8();
    sqlite3_bind_text(up, 4, n.constData(), static_cast<int>(n.size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(up) == SQLITE_DONE;
    if (!ok) Fail(error, "counter update failed", db);
  }
  sqlite3_finalize(up);
  if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) ok = Fail(error, "commit failed", db);
  // The rollback covers only this connection's work since BEGIN: the call rows and the counter
  // updates.
  if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Zeroed to match the rolled-back rows; Accounts and Files keep their counts.
  if (!ok) result.Calls = result.Today = 0;
  return ok;
}
