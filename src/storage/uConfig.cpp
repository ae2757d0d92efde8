/*
 * Reads the server settings from the INI file into public fields and a start-only struct, then
 * publishes them as one immutable TServerSettings snapshot. Each setter writes its key, updates
 * its field and republishes. Settings returns the current snapshot under a lock, and a reader
 * keeps the copy it got even after a setter replaces it.
 */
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

// An empty path or an existing directory is left alone.
void CreateOneLevel(const QString& path) {
  if (!path.isEmpty() && !QFileInfo(path).isDir()) TUtils::CreateFolder(path);
}
}  // namespace

QString TConfig::ProgramFolder() {
  return TUtils::GetRecordFolder(QCoreApplication::applicationDirPath());
}

TConfig::TConfig()
    : FIni(std::make_unique<TIniFile>(ProgramFolder() + QStringLiteral("Server_config.ini"))),
      FDocuments(TUtils::GetDocumentsFolder()) {
  // Load runs in the body, so every member, including FDocuments and the settings lock, exists
  // before it reads and publishes.
  Load();
}

TConfig::TConfig(const QString& iniFile, const QString& documentsFolder)
    : FIni(std::make_unique<TIniFile>(iniFile)), FDocuments(QDir::toNativeSeparators(documentsFolder)) {
  Load();
}

QString TConfig::GetDefaultRecordFolder() const {
  const QString folder = TUtils::GetRecordFolder(FDocuments) + QStringLiteral("zelkserver_recordfile");
  CreateOneLevel(folder);
  return folder;
}

void TConfig::Load() {
  Port = FIni->ReadInteger(kServer, QStringLiteral("PORT"), 6128);
  Compress = FIni->ReadBool(kRecord, QStringLiteral("COMPRESS"), true);
  Mp3Bit = FIni->ReadInteger(kRecord, QStringLiteral("MP3BIT"), 32);
  SampleRate = FIni->ReadInteger(kRecord, QStringLiteral("SAMPLERATE"), 11025);
  // The default is an argument, so the default folder is computed and created even when the key is
  // present.
  RecordPath = FIni->ReadString(kServer, QStringLiteral("RECORDPATH"), GetDefaultRecordFolder());
  CreateDir = FIni->ReadBool(kRecord, QStringLiteral("CREATEDIR"), true);
  // A key that is present but empty also falls back to the default folder.
  if (RecordPath.isEmpty()) RecordPath = GetDefaultRecordFolder();
  CreateOneLevel(RecordPath);
  const int timeout = FIni->ReadInteger(kServer, QStringLiteral("UPLOADTIMEOUT"), 60);
  // UPLOADTIMEOUT=0 or a negative value gives 60. The limits below are kept as read, since zero or
  // less switches them off.
  FStartOnly.UploadTimeout = timeout > 0 ? timeout : 60;
  FStartOnly.LoginGrace = FIni->ReadInteger(kServer, QStringLiteral("LOGINGRACE"), 60);
  FStartOnly.MaxSilentPerAddress = FIni->ReadInteger(kServer, QStringLiteral("MAXSILENTPERADDRESS"), 256);
  FStartOnly.FailedLoginsPerAddress = FIni->ReadInteger(kServer, QStringLiteral("FAILEDLOGINSPERADDRESS"), 100);
  FStartOnly.PartialRetentionDays = FIni->ReadInteger(kServer, QStringLiteral("PARTIALRETENTIONDAYS"), 7);
  FStartOnly.PartialFilesPerAgent = FIni->ReadInteger(kServer, QStringLiteral("PARTIALFILESPERAGENT"), 20);
  FStartOnly.MinFreeSpaceMB = FIni->ReadInteger(kServer, QStringLiteral("MINFREESPACEMB"), 1024);
  // Publishing last means a snapshot exists as soon as construction ends.
  Publish();
}

void TConfig::Publish() {
  // Starting from FStartOnly carries the start-only values into every snapshot. The copy is built
  // outside the lock, and only the pointer swap is guarded.
  auto s = std::make_shared<TServerSettings>(FStartOnly);
  s->Port = Port;
  s->Compress = Compress;
  s->Mp3Bit = Mp3Bit;
  s->SampleRate = SampleRate;
  s->RecordPath = RecordPath;
  s->CreateDir = CreateDir;
  std::lock_guard<std::mutex> g(FSettingsLock);
  FSettings = std::move(s);
}

TServerSettingsPtr TConfig::Settings() const {
  std::lock_guard<std::mutex> g(FSettingsLock);
  return FSettings;
}

void TConfig::SetPort(int value) {
  // An unchanged value returns early, with no INI write and no new snapshot.
  if (value == Port) return;
  FIni->WriteInteger(kServer, QStringLiteral("PORT"), value);
  Port = value;
  Publish();
}

void TConfig::SetCompress(bool value) {
  if (value == Compress) return;
  FIni->WriteBool(kRecord, QStringLiteral("COMPRESS"), value);
  Compress = value;
  Publish();
}

void TConfig::SetMp3Bit(int value) {
  if (value == Mp3Bit) return;
  FIni->WriteInteger(kRecord, QStringLiteral("MP3BIT"), value);
  Mp3Bit = value;
  Publish();
}

void TConfig::SetSampleRate(int value) {
  if (value == SampleRate) return;
  FIni->WriteInteger(kRecord, QStringLiteral("SAMPLERATE"), value);
  SampleRate = value;
  Publish();
}

void TConfig::SetRecordPath(const QString& value) {
  if (value == RecordPath) return;
  FIni->WriteString(kServer, QStringLiteral("RECORDPATH"), value);
  RecordPath = value;
  Publish();
}

void TConfig::SetCreateDir(bool value) {
  if (value == CreateDir) return;
  FIni->WriteBool(kRecord, QStringLiteral("CREATEDIR"), value);
  CreateDir = value;
  Publish();
}

QString TServerSettings::TransmittingFolder() const {
  const QString folder = TUtils::GetRecordFolder(RecordPath) + QStringLiteral("transmitting");
  CreateOneLevel(folder);
  // Unlike GetDefaultRecordFolder, this ends with a separator, ready for a file name to be
  // appended.
  return folder + QDir::separator();
}

QString TConfig::GetTransmittingFolder() const {
  // Reads the published snapshot, so the path matches what the other threads see.
  return Settings()->TransmittingFolder();
}

void TConfig::ApplyLanguage() {
  // Does nothing when no process-wide manager exists.
  if (LanguageManager) ApplyLanguage(*LanguageManager);
}

void TConfig::ApplyLanguage(tLanguageManager& languages) {
  // Any system language code other than "cz" selects "en".
  languages.SetLanguage(tLanguageManager::SystemLanguageCode() == QLatin1String("cz") ? QStringLiteral("cz")
                                                                                     : QStringLiteral("en"));
}
