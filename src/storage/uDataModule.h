#pragma once
// The only access to the database: agent accounts (tUser) and calls (tCall) in one SQLite file.
// Every operation takes one re-entrant lock and reports failure as false or 0, never by a message.
// Date-times are OLE dates (days since 1899-12-30, time as the fraction); in the database they are
// text "yyyy-MM-dd hh:mm:ss".
#include "uClock.h"
#include "uDateTime.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

// One agent account (row of tUser). `password` holds what is stored: an argon2id hash, or the plain
// text of a legacy row not yet re-hashed.
struct tUserInfoModel {
  QString username;
  QString password;
  QString skypeid;
  QString skypepassword;
  double createdate = 0;
  QString quitpassword;
  int calltimes = 0;
  int callfaildtimes = 0;
  int callduration = 0;
  QString remark;
};

// One call (row of tCall). isupload: 0 not recorded, 1 recorded, 2 recording failed.
struct tCallModel {
  QString callid;  // left empty by LoadTodayCalls and QueryCalls
  QString username;
  QString skypeid;
  QString partnerskypeid;
  double createdate = 0;
  double callstartdate = 0;
  double callenddate = 0;
  int isupload = 0;
  int callduration = 0;
  QString recordfilename;
};

// The call history filter. Empty texts and zero numbers mean "no condition".
struct TDataFilter {
  QString UserName;         // exact agent name
  QString PartnerSkypeId;   // the partner's id contains this text
  double StartDate = 0;     // first day (time ignored); <= 0: no date condition
  double EndDate = 0;       // last day (time ignored)
  int32_t MinDuration = 0;  // 0: no duration condition at all
  int32_t MaxDuration = 0;
  int32_t TalkState = 0;  // 0 any, 1 with talk time, 2 without
};

// One call row as the engine hands it over: the texts are UTF-8 and valid only during the visit.
struct TCallRowRef {
  std::string_view username, skypeid, partnerskypeid, recordfilename;
  double createdate = 0, callstartdate = 0, callenddate = 0;
  int isupload = 0;
  int callduration = 0;
};
// Called once per row; false stops the read (the rows visited so far stay counted).
using TCallVisitor = std::function<bool(const TCallRowRef&)>;

using tUserList = std::vector<tUserInfoModel>;
using tCallList = std::vector<tCallModel>;

// Raised only by LoadTodayCalls, whose caller decides what to show.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSqliteConnection;
class TSqliteStatement;

class TDataModule1 {
 public:
  TDataModule1();
  ~TDataModule1();
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  // The documents folder (created when missing) + "ZelkServerDatabase.db".
  static QString DefaultDatabasePath();

  // Opens (creating when missing) the database and brings its schema up to date. Logs
  // "Connect DB Error:" with the path and returns false when the file cannot be used.
  // Called once; an empty path means DefaultDatabasePath().
  bool ConnectDatabase(const QString& path = QString());
  bool Connected() const;
  QString DatabasePath() const;
  // The engine's text for its last error.
  QString LastDatabaseError() const;

  // First and last day of the call history (00:00:00 and 23:59:59); both now when there is no call.
  // False on an engine error, with both left unchanged.
  bool GetCallDateRange(double& first, double& last);

  // Stores the password as an argon2id hash; remark is stored empty.
  bool AddUser(const tUserInfoModel& user);
  // Rewrites the row named oldUserName (counters untouched). An empty password keeps the stored
  // one; true when the statement ran, even if no row matched.
  bool UpdateUser(const tUserInfoModel& user, const QString& oldUserName);
  bool DeleteUser(const QString& userName);
  // True and `user` filled when the name exists and the password matches (case counts). A failure
  // costs one argon2id check whether or not the name exists (a dummy hash stands in).
  bool CheckUserLogin(const QString& userName, const QString& password, std::optional<tUserInfoModel>& user);
  // True and `user` filled when this login (name, password and stored hash) passed a check a short
  // while ago, so it needs no argon2id computation; false only means CheckUserLogin must decide.
  bool CheckCachedLogin(const QString& userName, const QString& password, std::optional<tUserInfoModel>& user);
  // True when the query ran; `user` is filled only when the name exists.
  bool FindUser(const QString& userName, std::optional<tUserInfoModel>& user);
  // Clears `users`, then appends every account; returns the number of rows.
  int LoadAllUsers(tUserList& users);

  // Inserts the call and raises the agent's counters in one transaction. False when the call id is
  // already stored (nothing changes), when a date has no text form, or on any error.
  bool AddCall(const tCallModel& call);
  // Appends today's calls (by createdate), newest first; returns their number. Throws EDatabaseError
  // on an engine error; 0 when not connected.
  int LoadTodayCalls(tCallList& calls);
  // Appends the calls matching the filter, newest first; returns their number, 0 on any error.
  int QueryCalls(tCallList& calls, const TDataFilter& filter);
  // The same two reads row by row, without building models, for lists that keep their own compact
  // form of a million calls. Same rows, order and errors; a stop by the visitor is no error.
  int LoadTodayCalls(const TCallVisitor& visit);
  int QueryCalls(const TDataFilter& filter, const TCallVisitor& visit);
  // Stores a received recording: an unknown call becomes a new row from the file's info block; a
  // stored call gets the path and isupload 1. False when the block cannot be read.
  bool AddCallFromRecordFile(const QString& userName, const QString& callId, const QString& recordFile);
  bool CallExists(const QString& callId);
  // Sets recordfilename and isupload 1; true when the statement ran.
  bool SetCallRecordFile(const QString& callId, const QString& recordFile);
  // Deletes every call; with resetCounters also zeroes every agent's counters.
  bool ClearCalls(bool resetCounters);

  // The clock (OLE date, local time) behind "today" and "now": the program's clock (TAppClock) unless
  // a test gives this database one of its own.
  void SetClock(std::function<double()> now);
  // argon2id cost of new hashes; tests lower it. Defaults: libsodium's interactive limits.
  static void SetPasswordHashLimits(unsigned long long opsLimit, std::size_t memLimit);
  // argon2id computations (hashes and checks) made so far by this process.
  static std::uint64_t PasswordChecks();

  // Current schema version (PRAGMA user_version); only grows.
  static constexpr int SchemaVersion = 1;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> d;
};

// The program's single instance, created at start before the main window.
extern TDataModule1* DataModule1;

