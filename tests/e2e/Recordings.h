#pragma once
// Recording files as a recorder client writes them, for the upload tests.
#include <QFile>
#include <QString>

#include <cstring>
#include <string>

#include "uRecordManager.h"

// `size` bytes in all: audio bytes (a pattern from `seed`), then the 96-byte info block.
inline std::string Recording(int size, char seed = 'a', int talk = 42, const char* partner = "echo123") {
  TRecordInfo info{};
  std::memcpy(info.Magic, "UPC0", 4);
  std::strcpy(info.SkypeId, "agent1.skype");
  std::strcpy(info.PartnerId, partner);
  info.StartTime = 46000.25;
  info.EndTime = 46000.25 + talk / 86400.0;
  info.Duration = talk;
  std::string bytes(static_cast<std::size_t>(size - TRecordManager::BlockSize), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i % 19);
  return bytes + TRecordManager::BlockBytes(info).toStdString();
}

inline std::string ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}
