#include "uConfig.h"

#include "uLanguageManager.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

TConfig* Config = nullptr;

namespace {
const QString kServer = QStringLiteral("SERVER");
const QString kRecord = QStringLiteral("RECORDCONFIG");

void CreateOneLevel(const QString& path) {
  if (!path.isEmpty() && !QFileInfo(path).isDir()) TUtils::CreateFolder(path);
}
}  // namespace

QString TConfig::ProgramFolder() {
  return TUtils::GetRecordFolder(QCoreApplication::applicationDirPath());
}

TConfig::TConfig()
    : ini_(std::make_unique<TIniFile>(ProgramFolder() + QStringLiteral("Server_config.ini"))),
      documents_(TUtils::GetDocumentsFolder()) {
  Load();
}

TConfig::TConfig(const QString& iniFile, const QString& documentsFolder)
    : ini_(std::make_unique<TIniFile>(iniFile)), documents_(QDir::toNativeSeparators(documentsFolder)) {
  Load();
}

QString TConfig::GetDefaultRecordFolder() const {
  const QString folder = TUtils::GetRecordFolder(documents_) + QStringLiteral("zelkserver_recordfile");
  CreateOneLevel(folder);
  return folder;
}

void TConfig::Load() {
  Port = ini_->ReadInteger(kServer, QStringLiteral("PORT"), 6128);
  Compress = ini_->ReadBool(kRecord, QStringLiteral("COMPRESS"), true);
  Mp3Bit = ini_->ReadInteger(kRecord, QStringLiteral("MP3BIT"), 32);
  SampleRate = ini_->ReadInteger(kRecord, QStringLiteral("SAMPLERATE"), 11025);
  RecordPath = ini_->ReadString(kServer, QStringLiteral("RECORDPATH"), GetDefaultRecordFolder());
  CreateDir = ini_->ReadBool(kRecord, QStringLiteral("CREATEDIR"), true);
  if (RecordPath.isEmpty()) RecordPath = GetDefaultRecordFolder();
  CreateOneLevel(RecordPath);
  const int timeout = ini_->ReadInteger(kServer, QStringLiteral("UPLOADTIMEOUT"), 60);
  startOnly_.UploadTimeout = timeout > 0 ? timeout : 60;
  startOnly_.LoginGrace = ini_->ReadInteger(kServer, QStringLiteral("LOGINGRACE"), 60);
  startOnly_.MaxSilentPerAddress = ini_->ReadInteger(kServer, QStringLiteral("MAXSILENTPERADDRESS"), 256);
  startOnly_.FailedLoginsPerAddress = ini_->ReadInteger(kServer, QStringLiteral("FAILEDLOGINSPERADDRESS"), 100);
  startOnly_.PartialRetentionDays = ini_->ReadInteger(kServer, QStringLiteral("PARTIALRETENTIONDAYS"), 7);
  startOnly_.PartialFilesPerAgent = ini_->ReadInteger(kServer, QStringLiteral("PARTIALFILESPERAGENT"), 20);
  startOnly_.MinFreeSpaceMB = ini_->ReadInteger(kServer, QStringLiteral("MINFREESPACEMB"), 1024);
  Publish();
}

void TConfig::Publish() {
  auto s = std::make_shared<TServerSettings>(startOnly_);
  s->Port = Port;
  s->Compress = Compress;
  s->Mp3Bit = Mp3Bit;
  s->SampleRate = SampleRate;
  s->RecordPath = RecordPath;
  s->CreateDir = CreateDir;
  std::lock_guard<std::mutex> g(settingsLock_);
  settings_ = std::move(s);
}

TServerSettingsPtr TConfig::Settings() const {
  std::lock_guard<std::mutex> g(settingsLock_);
  return settings_;
}

void TConfig::SetPort(int value) {
  if (value == Port) return;
  ini_->WriteInteger(kServer, QStringLiteral("PORT"), value);
  Port = value;
  Publish();
}

void TConfig::SetCompress(bool value) {
  if (value == Compress) return;
  ini_->WriteBool(kRecord, QStringLiteral("COMPRESS"), value);
  Compress = value;
  Publish();
}

void TConfig::SetMp3Bit(int value) {
  if (value == Mp3Bit) return;
  ini_->WriteInteger(kRecord, QStringLiteral("MP3BIT"), value);
  Mp3Bit = value;
  Publish();
}

void TConfig::SetSampleRate(int value) {
  if (value == SampleRate) return;
  ini_->WriteInteger(kRecord, QStringLiteral("SAMPLERATE"), value);
  SampleRate = value;
  Publish();
}

void TConfig::SetRecordPath(const QString& value) {
  if (value == RecordPath) return;
  ini_->WriteString(kServer, QStringLiteral("RECORDPATH"), value);
  RecordPath = value;
  Publish();
}

void TConfig::SetCreateDir(bool value) {
  if (value == CreateDir) return;
  ini_->WriteBool(kRecord, QStringLiteral("CREATEDIR"), value);
  CreateDir = value;
  Publish();
}

QString TServerSettings::TransmittingFolder() const {
  const QString folder = TUtils::GetRecordFolder(RecordPath) + QStringLiteral("transmitting");
  CreateOneLevel(folder);
  return folder + QDir::separator();
}

QString TConfig::GetTransmittingFolder() const {
  return Settings()->TransmittingFolder();
}

void TConfig::ApplyLanguage() {
  if (LanguageManager) ApplyLanguage(*LanguageManager);
}

void TConfig::ApplyLanguage(tLanguageManager& languages) {
  languages.SetLanguage(tLanguageManager::SystemLanguageCode() == QLatin1String("cz") ? QStringLiteral("cz")
                                                                                     : QStringLiteral("en"));
}
