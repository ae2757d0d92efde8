#include "uDataModule.h"

#include <QDateTime>

TDataModule1* DataModule1 = nullptr;

struct TDataModule1::TImpl {};

TDataModule1::TDataModule1() : d(std::make_unique<TImpl>()) {}
TDataModule1::~TDataModule1() = default;
QString TDataModule1::DefaultDatabasePath() {
  return QString();
}
bool TDataModule1::ConnectDatabase(const QString&) {
  return false;
}
bool TDataModule1::Connected() const {
  return false;
}
QString TDataModule1::DatabasePath() const {
  return QString();
}
QString TDataModule1::LastDatabaseError() const {
  return QString();
}
bool TDataModule1::GetCallDateRange(double&, double&) {
  return false;
}
bool TDataModule1::AddUser(const tUserInfoModel&) {
  return false;
}
bool TDataModule1::UpdateUser(const tUserInfoModel&, const QString&) {
  return false;
}
bool TDataModule1::DeleteUser(const QString&) {
  return false;
}
bool TDataModule1::CheckUserLogin(const QString&, const QString&, std::optional<tUserInfoModel>&) {
  return false;
}
bool TDataModule1::FindUser(const QString&, std::optional<tUserInfoModel>&) {
  return false;
}
int TDataModule1::LoadAllUsers(tUserList& users) {
  users.clear();
  return 0;
}
bool TDataModule1::AddCall(const tCallModel&) {
  return false;
}
int TDataModule1::LoadTodayCalls(tCallList&) {
  return 0;
}
int TDataModule1::QueryCalls(tCallList&, const TDataFilter&) {
  return 0;
}
bool TDataModule1::AddCallFromRecordFile(const QString&, const QString&, const QString&) {
  return false;
}
bool TDataModule1::CallExists(const QString&) {
  return false;
}
bool TDataModule1::SetCallRecordFile(const QString&, const QString&) {
  return false;
}
bool TDataModule1::ClearCalls(bool) {
  return false;
}
void TDataModule1::SetClock(std::function<double()>) {}
void TDataModule1::SetPasswordHashLimits(unsigned long long, std::size_t) {}
double NowOleDate() {
  return 0;
}
QString OleDateToText(double) {
  return QString();
}
double TextToOleDate(const QString&) {
  return 0;
}
double TextToOleDate(const char*, std::size_t) {
  return 0;
}
