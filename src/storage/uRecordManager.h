#pragma once
// The record info block the recorder clients append to every recording: its last 96 bytes.
#include <QByteArray>
#include <QString>

#include <cstdint>

#pragma pack(push, 1)
struct TRecordInfo {
  char Magic[4];  // "UPC0"
  uint32_t Reserved1;
  char SkypeId[32];  // ANSI, ends at the first zero byte or the end of the field
  double StartTime;  // OLE date
  double EndTime;    // OLE date
  int32_t Duration;  // talk seconds; 0 or less: the call did not connect
  uint32_t Reserved2;
  char PartnerId[32];  // ANSI, as SkypeId
};
#pragma pack(pop)
static_assert(sizeof(TRecordInfo) == 96, "the block is 96 bytes on the wire");

class TRecordManager {
 public:
  static constexpr int BlockSize = 96;
  // Fills `block` (numbers in host order) from the file's last 96 bytes; true when they begin with
  // "UPC0". A short or unopenable file gives false silently; a wrong magic is logged.
  static bool LoadRecordInfo(const QString& filePath, TRecordInfo& block);
  // The block as written to a file (little-endian); used by tests and the client simulator.
  static QByteArray BlockBytes(const TRecordInfo& block);
  static TRecordInfo FromBytes(const char* data);
  // The two ANSI ids as Unicode.
  static QString SkypeIdText(const TRecordInfo& block);
  static QString PartnerIdText(const TRecordInfo& block);
};
