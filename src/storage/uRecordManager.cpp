/*
 * Reads the record info block from the end of a recording file and converts it between the
 * little-endian file layout and host order. LoadRecordInfo reads the last BlockSize bytes, and
 * FromBytes turns them into a TRecordInfo. BlockBytes does the reverse with the same swap, and the
 * two id accessors turn the ANSI fields into text.
 */
#include "uRecordManager.h"

#include "uCodePage.h"
#include "uLog.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {
// Reads or writes the numeric fields in place between host and little-endian order.
void SwapNumbers(TRecordInfo& b) {
  // Only big-endian hosts need the swap; the same call serves reading and writing because a byte
  // swap undoes itself.
  if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
    b.Reserved1 = qbswap(b.Reserved1);
    b.Reserved2 = qbswap(b.Reserved2);
    b.Duration = qbswap(b.Duration);
    // The doubles are swapped as 8-byte integers copied in and out with memcpy.
    uint64_t v;
    std::memcpy(&v, &b.StartTime, 8);
    v = qbswap(v);
    std::memcpy(&b.StartTime, &v, 8);
    std::memcpy(&v, &b.EndTime, 8);
    v = qbswap(v);
    std::memcpy(&b.EndTime, &v, 8);
  } else {
    (void)b;
  }
}
}  // namespace

TRecordInfo TRecordManager::FromBytes(const char* data) {
  TRecordInfo b;
  // `data` must hold at least BlockSize bytes.
  std::memcpy(&b, data, sizeof b);
  SwapNumbers(b);
  return b;
}

QByteArray TRecordManager::BlockBytes(const TRecordInfo& block) {
  TRecordInfo b = block;
  SwapNumbers(b);
  return QByteArray(reinterpret_cast<const char*>(&b), sizeof b);
}

bool TRecordManager::LoadRecordInfo(const QString& filePath, TRecordInfo& block) {
  // Zeroed first, so a short or unopenable file leaves an all-zero block; a wrong magic still
  // leaves the parsed bytes.
  std::memset(&block, 0, sizeof block);
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  // A 1000-byte file is read from offset 904.
  if (size < BlockSize || !file.seek(size - BlockSize)) return false;
  char raw[BlockSize];
  if (file.read(raw, BlockSize) != BlockSize) return false;
  block = FromBytes(raw);
  if (std::memcmp(block.Magic, "UPC0", 4) != 0) {
    Log({"LoadRecordInfo Error:Header error."}, LOG_ERROR);
    return false;
  }
  return true;
}

QString TRecordManager::SkypeIdText(const TRecordInfo& block) {
  return FromAnsi(block.SkypeId, sizeof block.SkypeId);
}

QString TRecordManager::PartnerIdText(const TRecordInfo& block) {
  return FromAnsi(block.PartnerId, sizeof block.PartnerId);
}
