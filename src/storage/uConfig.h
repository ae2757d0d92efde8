#pragma once
// The operator's settings of the server, kept in Server_config.ini beside the program. Every
// setter writes its key at once, and only when the value changed; loading never writes.
#include "uIniFile.h"

#include <QString>

#include <memory>

class tLanguageManager;

class TConfig {
 public:
  // The program's own configuration: Server_config.ini in the program folder.
  TConfig();
  // A given INI file and documents folder (tests, tools).
  TConfig(const QString& iniFile, const QString& documentsFolder);

  // Fields are read directly by every part of the server; only the setters change them.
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

  // RecordPath/transmitting/, created (one level) when missing.
  QString GetTransmittingFolder() const;
  // documents/zelkserver_recordfile, created when missing; no trailing separator.
  QString GetDefaultRecordFolder() const;
  // "cz" selects the Chinese table, everything else the English one (of the process's manager when
  // none is given).
  void ApplyLanguage();
  void ApplyLanguage(tLanguageManager& languages);

  const TIniFile& IniFile() const { return *ini_; }
  static QString ProgramFolder();

 private:
  void Load();

  std::unique_ptr<TIniFile> ini_;
  QString documents_;
};

extern TConfig* Config;
