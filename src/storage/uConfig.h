#pragma once
// The operator's settings of the server, kept in Server_config.ini beside the program. Every
// setter writes its key at once, and only when the value changed; loading never writes.
#include "uIniFile.h"

#include <QString>

#include <memory>
#include <mutex>

class tLanguageManager;

// The settings as the network, handler and filing threads see them: one immutable copy that the
// setters replace as a whole, so no thread ever reads a field while the window thread writes it.
struct TServerSettings {
  int Port = 6128;
  bool Compress = true;
  int Mp3Bit = 32;
  int SampleRate = 11025;
  QString RecordPath;
  bool CreateDir = true;
  int UploadTimeout = 60;  // seconds: [SERVER] UPLOADTIMEOUT, read at start; 60 when not positive
  // Read at start from [SERVER] only. A connection that has not logged in after LoginGrace seconds
  // is closed (LOGINGRACE); at most MaxSilentPerAddress connections per peer address may stay
  // silent (MAXSILENTPERADDRESS); checked login failures from one address in a minute before every
  // login from it backs off (FAILEDLOGINSPERADDRESS). Zero or less switches a limit off.
  int LoginGrace = 60;
  int MaxSilentPerAddress = 256;
  int FailedLoginsPerAddress = 100;
  // The transmitting folder's bounds: unfinished files older than PartialRetentionDays go (at start
  // and once a day), an agent keeps at most PartialFilesPerAgent of them, and no upload is taken
  // while the record volume has less than MinFreeSpaceMB free (PARTIALRETENTIONDAYS,
  // PARTIALFILESPERAGENT, MINFREESPACEMB).
  int PartialRetentionDays = 7;
  int PartialFilesPerAgent = 20;
  int MinFreeSpaceMB = 1024;

  // RecordPath/transmitting/, created (one level) when missing.
  QString TransmittingFolder() const;
};
using TServerSettingsPtr = std::shared_ptr<const TServerSettings>;

class TConfig {
 public:
  // The program's own configuration: Server_config.ini in the program folder.
  TConfig();
  // A given INI file and documents folder (tests, tools).
  TConfig(const QString& iniFile, const QString& documentsFolder);

  // The window thread reads the fields directly; only the setters change them. Other threads read
  // Settings().
  bool Compress = true;
  int Port = 6128;
  int Mp3Bit = 32;
  int SampleRate = 11025;
  QString RecordPath;
  bool CreateDir = true;

  void SetPort(int value);
  void SetCompress(bool value);
  void SetMp3Bit(int value);
  void SetSampleRate(int value);
  void SetRecordPath(const QString& value);
  void SetCreateDir(bool value);

  // The current settings; any thread.
  TServerSettingsPtr Settings() const;

  // RecordPath/transmitting/ of the current settings, created (one level) when missing.
  QString GetTransmittingFolder() const;
  // documents/zelkserver_recordfile, created when missing; no trailing separator.
  QString GetDefaultRecordFolder() const;
  // "cz" selects the Chinese table, everything else the English one (of the process's manager when
  // none is given).
  void ApplyLanguage();
  void ApplyLanguage(tLanguageManager& languages);

  const TIniFile& IniFile() const { return *FIni; }
  static QString ProgramFolder();

 private:
  void Load();
  // Replaces the copy the other threads read with the fields as they are now.
  void Publish();

  std::unique_ptr<TIniFile> FIni;
  TServerSettings FStartOnly;  // the keys read only at start (UploadTimeout and the limits)
  mutable std::mutex FSettingsLock;
  TServerSettingsPtr FSettings;
  QString FDocuments;
};

extern TConfig* Config;
