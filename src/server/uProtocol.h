#pragma once
// The agent wire protocol: a 16-byte command block, then a payload of the length it states. Every
// command has one fixed record; integers are little-endian, texts fixed-width and zero padded in the
// clients' code page. The records below are laid out byte for byte as they travel.
#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "the records are copied as they travel");

enum TCommand : uint8_t {
  CMD_LOGIN = 11,
  CMD_LOGOUT = 12,
  CMD_HEARTBEAT = 13,
  CMD_CALLSTATUS = 14,
  CMD_CALLRECORD = 16,
  CMD_SENDFILE = 17,
  CMD_KICK = 33,
  CMD_LOGINANSWER = 34,
  CMD_FILEANSWER = 36,
  CMD_CONFIG = 38,
  CMD_FILERESULT = 40,
};

// Payloads above this close the connection: the largest record is 360 bytes, so such a length
// means a client out of step or not a client at all.
constexpr int32_t MaxPayloadSize = 64 * 1024;

#pragma pack(push, 1)

struct TCommblock {
  uint8_t Command = 0;
  uint8_t Padding[3] = {0, 0, 0};
  int32_t Sequence = 0;
  int32_t Length = 0;
  uint32_t Reserved = 0;  // always zero on the wire
};
static_assert(sizeof(TCommblock) == 16);
static_assert(offsetof(TCommblock, Sequence) == 4 && offsetof(TCommblock, Length) == 8);

struct TLoginRequest {  // 11
  char UserName[32];
  char Password[32];
};
static_assert(sizeof(TLoginRequest) == 64);

struct TUserNameRecord {  // 12 logout, 13 heartbeat
  char UserName[32];
};
using TLogoutRecord = TUserNameRecord;
using THeartbeatRecord = TUserNameRecord;
static_assert(sizeof(TUserNameRecord) == 32);

struct TAgentStatusRecord {  // 14
  char UserName[32];
  char Partner[32];
  uint8_t Status;
};
static_assert(sizeof(TAgentStatusRecord) == 65 && offsetof(TAgentStatusRecord, Status) == 64);

struct TCallRecord {  // 16
  char CallId[36];
  char UserName[32];
  char Partner[32];
  uint8_t Padding1[4];
  double CallStart;  // OLE dates
  double CallEnd;
  int32_t TalkTime;  // seconds; 0 or less: not connected
  uint8_t RecordFailed;
  uint8_t Padding2[3];
};
static_assert(sizeof(TCallRecord) == 128);
static_assert(offsetof(TCallRecord, UserName) == 36 && offsetof(TCallRecord, Partner) == 68);
static_assert(offsetof(TCallRecord, CallStart) == 104 && offsetof(TCallRecord, CallEnd) == 112);
static_assert(offsetof(TCallRecord, TalkTime) == 120 && offsetof(TCallRecord, RecordFailed) == 124);

struct TSendFileRequest {  // 17
  char UserName[32];       // not read: the session's own name is used
  char CallId[36];
  char Md5[32];
  char FileName[256];
  uint32_t FileSize;
};
static_assert(sizeof(TSendFileRequest) == 360);
static_assert(offsetof(TSendFileRequest, CallId) == 32 && offsetof(TSendFileRequest, Md5) == 68);
static_assert(offsetof(TSendFileRequest, FileName) == 100 && offsetof(TSendFileRequest, FileSize) == 356);

struct TKickRecord {  // 33
  char UserName[32];
  uint8_t Reason;
};
static_assert(sizeof(TKickRecord) == 33);

struct TLoginAnswer {  // 34
  char UserName[32];
  uint8_t Result;    // 0 logged in, 2 no such account/password
  uint8_t Compress;  // 1 or 0
  uint8_t Padding[2];
  int32_t Mp3Bit;
  int32_t SampleRate;
  char SkypeId[32];
  char SkypePassword[32];
  char QuitPassword[32];
  uint8_t Reserved[160];
};
static_assert(sizeof(TLoginAnswer) == 300);
static_assert(offsetof(TLoginAnswer, Result) == 32 && offsetof(TLoginAnswer, Mp3Bit) == 36);
static_assert(offsetof(TLoginAnswer, SampleRate) == 40 && offsetof(TLoginAnswer, SkypeId) == 44);
static_assert(offsetof(TLoginAnswer, SkypePassword) == 76 && offsetof(TLoginAnswer, QuitPassword) == 108);
static_assert(offsetof(TLoginAnswer, Reserved) == 140);

struct TSendFileAnswer {  // 36; the same layout carries the upload result (40)
  char CallId[36];
  char FileName[256];
  char Md5[32];
  int32_t Value;  // 36: the port; 40: 1 arrived intact, 0 send again
};
static_assert(sizeof(TSendFileAnswer) == 328);
static_assert(offsetof(TSendFileAnswer, FileName) == 36 && offsetof(TSendFileAnswer, Md5) == 292);
static_assert(offsetof(TSendFileAnswer, Value) == 324);
using TSendFileResult = TSendFileAnswer;

struct TConfigRecord {  // 38
  uint8_t Compress;
  uint8_t Padding[3];
  int32_t Mp3Bit;
  int32_t SampleRate;
};
static_assert(sizeof(TConfigRecord) == 12);

#pragma pack(pop)

// One message in memory: the block and the payload it owns.
struct TSocketData {
  TCommblock Block;
  std::unique_ptr<char[]> Payload;

  std::size_t PayloadSize() const { return Block.Length > 0 ? static_cast<std::size_t>(Block.Length) : 0; }
};

// The size of the record of an inbound or outbound command; 0 for codes not in the protocol.
std::size_t RecordSize(uint8_t command);

// A zero-filled record with the first bytes of the payload, so a short payload reads as zeros and
// bytes past the record are ignored.
template <class R>
R TakeApart(const char* payload, std::size_t size) {
  R r;
  std::memset(&r, 0, sizeof r);
  if (payload) std::memcpy(&r, payload, size < sizeof r ? size : sizeof r);
  return r;
}
template <class R>
R TakeApart(const TSocketData& msg) {
  return TakeApart<R>(msg.Payload.get(), msg.PayloadSize());
}

// A message carrying `record` under `command`; the sequence is set when it is queued.
template <class R>
std::unique_ptr<TSocketData> MakeMessage(uint8_t command, const R& record) {
  auto msg = std::make_unique<TSocketData>();
  msg->Block.Command = command;
  msg->Block.Length = static_cast<int32_t>(sizeof(R));
  msg->Payload.reset(new char[sizeof(R)]);
  std::memcpy(msg->Payload.get(), &record, sizeof(R));
  return msg;
}

template <class R>
R ZeroRecord() {
  R r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// Raw bytes of a text field: up to the first zero or the whole width.
template <std::size_t N>
std::string FieldBytes(const char (&field)[N]) {
  const void* zero = std::memchr(field, 0, N);
  return std::string(field, zero ? static_cast<const char*>(zero) - field : N);
}
// Writes raw bytes into a field, cut to its width, zero padded.
template <std::size_t N>
void SetFieldBytes(char (&field)[N], std::string_view bytes) {
  std::memset(field, 0, N);
  std::memcpy(field, bytes.data(), bytes.size() < N ? bytes.size() : N);
}
// The same, decoded from / encoded to the code page.
QString FieldTextOf(const char* field, std::size_t width);
void SetFieldTextOf(char* field, std::size_t width, const QString& text);
template <std::size_t N>
QString FieldText(const char (&field)[N]) {
  return FieldTextOf(field, N);
}
template <std::size_t N>
void SetFieldText(char (&field)[N], const QString& text) {
  SetFieldTextOf(field, N, text);
}
