// The account operations of the database (table tUser) and the login check.
#include "uDataModule.h"

#include "uDataModuleImpl.h"

#include <optional>
#include <string>

using namespace DataModuleSql;

namespace {
QString Col(const TSqliteStatement& q, int col) {
  return col < 0 ? QString() : q.ColumnText(col);
}
int ColInt(const TSqliteStatement& q, int col) {
  return col < 0 ? 0 : q.ColumnInt(col);
}

// Columns are looked up by name: "SELECT *" over a table an older program may have laid out otherwise.
struct TUserColumns {
  int username, password, skypeid, skypepassword, createdate, quitpassword, calltimes, callfaildtimes,
      callduration, remark;
  explicit TUserColumns(const TSqliteStatement& q)
      : username(q.ColumnIndex("username")),
        password(q.ColumnIndex("password")),
        skypeid(q.ColumnIndex("skypeid")),
        skypepassword(q.ColumnIndex("skypepassword")),
        createdate(q.ColumnIndex("createdate")),
        quitpassword(q.ColumnIndex("quitpassword")),
        calltimes(q.ColumnIndex("calltimes")),
        callfaildtimes(q.ColumnIndex("callfaildtimes")),
        callduration(q.ColumnIndex("callduration")),
        remark(q.ColumnIndex("remark")) {}
  tUserInfoModel Read(const TSqliteStatement& q) const {
    tUserInfoModel u;
    u.username = Col(q, username);
    u.password = Col(q, password);
    u.skypeid = Col(q, skypeid);
    u.skypepassword = Col(q, skypepassword);
    u.createdate = ColDate(q, createdate);
    u.quitpassword = Col(q, quitpassword);
    u.calltimes = ColInt(q, calltimes);
    u.callfaildtimes = ColInt(q, callfaildtimes);
    u.callduration = ColInt(q, callduration);
    u.remark = Col(q, remark);
    return u;
  }
};

// Every row of an account read, as models.
struct TUserRows {
  tUserList& rows;
  std::optional<TUserColumns> cols = std::nullopt;
  bool operator()(const TSqliteStatement& q) {
    if (!cols) cols.emplace(q);
    rows.push_back(cols->Read(q));
    return true;
  }
};

const char kUserByName[] = "SELECT * FROM tUser WHERE username=?1";
}  // namespace

bool TDataModule1::AddUser(const tUserInfoModel& u) {
  const QString created = OleDateToText(u.createdate);
  if (created.isEmpty()) return false;
  // Hashing takes tens of milliseconds: done before the lock.
  const QString hash = IsPasswordHash(u.password) ? u.password : HashPassword(u.password);
  if (hash.isEmpty()) return false;
  return d->Exec(
      "INSERT INTO tUser (username,password,skypeid,skypepassword,createdate,quitpassword,calltimes,"
      "callfaildtimes,callduration,remark) VALUES (?1,?2,?3,?4,?5,?6,0,0,0,'')",
      u.username, hash, u.skypeid, u.skypepassword, created, u.quitpassword);
}

bool TDataModule1::UpdateUser(const tUserInfoModel& u, const QString& oldUserName) {
  const QString created = OleDateToText(u.createdate);
  if (created.isEmpty()) return false;
  // Empty: keep the stored password; a hash (a model read back) is stored as it is.
  std::optional<QString> password;
  if (!u.password.isEmpty()) {
    password = IsPasswordHash(u.password) ? u.password : HashPassword(u.password);
    if (password->isEmpty()) return false;
  }
  return d->Exec(
      "UPDATE tUser SET username=?1,password=coalesce(?2,password),skypeid=?3,skypepassword=?4,"
      "createdate=?5,quitpassword=?6,remark=?7 WHERE username=?8",
      u.username, password, u.skypeid, u.skypepassword, created, u.quitpassword, u.remark, oldUserName);
}

bool TDataModule1::DeleteUser(const QString& userName) {
  return d->Exec("DELETE FROM tUser WHERE username=?1", userName);
}

bool TDataModule1::FindUser(const QString& userName, std::optional<tUserInfoModel>& user) {
  user.reset();
  const int rc = d->Query(
      kUserByName,
      [&user](const TSqliteStatement& q) {
        user = TUserColumns(q).Read(q);
        return false;
      },
      userName);
  return rc == SQLITE_DONE;
}

int TDataModule1::LoadAllUsers(tUserList& users) {
  users.clear();
  if (d->Query("SELECT * FROM tUser", TUserRows{users}) != SQLITE_DONE) {
    users.clear();
    return 0;
  }
  return static_cast<int>(users.size());
}

bool TDataModule1::CheckUserLogin(const QString& userName, const QString& password,
                                  std::optional<tUserInfoModel>& user) {
  user.reset();
  tUserList rows;
  if (d->Query(kUserByName, TUserRows{rows}, userName) != SQLITE_DONE) return false;
  // Verified outside the lock: an argon2id check must not hold up the other agents' calls.
  bool checked = false;
  for (tUserInfoModel& row : rows) {
    if (IsPasswordHash(row.password)) {
      const std::string key = d->FLogins.Key(userName, password, row.password);
      if (!d->FLogins.Contains(key)) {
        checked = true;
        if (!VerifyPassword(row.password.toLatin1(), password)) continue;
        d->FLogins.Remember(key);
      }
    } else {
      if (row.password != password) continue;
      // A legacy plain-text row: stored as a hash from now on.
      const QString hash = HashPassword(password);
      if (!hash.isEmpty() &&
          d->Exec("UPDATE tUser SET password=?1 WHERE username=?2 AND password=?3", hash, userName, password)) {
        row.password = hash;
        // This hash was made from this very password: the agent's next login needs no check.
        d->FLogins.Remember(d->FLogins.Key(userName, password, hash));
      }
    }
    user = std::move(row);
    return true;
  }
  // An unknown name, or a plain-text row that did not match, costs what a wrong password does.
  if (!checked) CheckAgainstDummy(password);
  return false;
}

bool TDataModule1::CheckCachedLogin(const QString& userName, const QString& password,
                                    std::optional<tUserInfoModel>& user) {
  user.reset();
  tUserList rows;
  if (d->Query(kUserByName, TUserRows{rows}, userName) != SQLITE_DONE) return false;
  for (tUserInfoModel& row : rows) {
    if (!IsPasswordHash(row.password) || !d->FLogins.Contains(d->FLogins.Key(userName, password, row.password)))
      continue;
    user = std::move(row);
    return true;
  }
  return false;
}
