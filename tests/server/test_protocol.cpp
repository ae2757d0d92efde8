/*
 * Checks the wire-format helpers: the payload size each command code expects, how a payload
 * shorter or longer than its record is taken apart, how fixed-width text fields are written and
 * read, and the exact bytes of a built message.
 */
#include <gtest/gtest.h>

#include "uProtocol.h"

#include <QString>

TEST(Protocol, RecordSizesPerCommand) {
  const struct {
    uint8_t code;
    std::size_t size;
  } table[] = {{11, 64},  {12, 32},  {13, 32}, {14, 65},  {16, 128}, {17, 360}, {33, 33},
               {34, 300}, {36, 328}, {38, 12}, {40, 328}, {15, 0},   {0, 0},    {255, 0}};
  for (auto& row : table) EXPECT_EQ(RecordSize(row.code), row.size) << int(row.code);
}

TEST(Protocol, ShortPayloadReadsAsZerosAndLongOneIsCut) {
  // A call record of only 100 bytes: the dates and the talk time read as 0.
  TCallRecord full = ZeroRecord<TCallRecord>();
  SetFieldBytes(full.CallId, "call-1");
  SetFieldBytes(full.UserName, "bob");
  SetFieldBytes(full.Partner, "echo123");
  full.CallStart = 45000.5;
  full.CallEnd = 45000.6;
  full.TalkTime = 42;
  // TakeApart copies only the 100 bytes given and leaves the rest zero, so Partner, inside those
  // bytes, survives while the later date and talk-time fields do not.
  const TCallRecord shortRec = TakeApart<TCallRecord>(reinterpret_cast<const char*>(&full), 100);
  EXPECT_EQ(FieldBytes(shortRec.Partner), "echo123");
  EXPECT_EQ(shortRec.CallStart, 0.0);
  EXPECT_EQ(shortRec.CallEnd, 0.0);
  EXPECT_EQ(shortRec.TalkTime, 0);

  char big[400];
  std::memset(big, 'x', sizeof big);
  // Given 400 bytes, a login request ignores what lies past its record, and its 32-byte Password
  // field reads back whole, with no terminator.
  const TLoginRequest login = TakeApart<TLoginRequest>(big, sizeof big);
  EXPECT_EQ(FieldBytes(login.Password), std::string(32, 'x'));
}

TEST(Protocol, TextFieldsKeepFullWidthAndCodePage) {
  TLoginAnswer a = ZeroRecord<TLoginAnswer>();
  // A name of exactly 32 bytes has no terminator and comes back whole.
  SetFieldBytes(a.UserName, std::string(32, 'n'));
  a.Result = 2;
  EXPECT_EQ(FieldBytes(a.UserName), std::string(32, 'n'));
  EXPECT_EQ(a.Result, 2);
  // Longer texts are cut; the next field is untouched.
  SetFieldBytes(a.SkypeId, std::string(40, 's'));
  EXPECT_EQ(FieldBytes(a.SkypeId), std::string(32, 's'));
  EXPECT_EQ(FieldBytes(a.SkypePassword), "");
  // Chinese text travels as GBK.
  SetFieldText(a.QuitPassword, QString::fromUtf8("坐席"));
  EXPECT_EQ(FieldBytes(a.QuitPassword), std::string("\xd7\xf8\xcf\xaf"));
  EXPECT_EQ(FieldText(a.QuitPassword), QString::fromUtf8("坐席"));
}

TEST(Protocol, OutboundMessageBytes) {
  TConfigRecord c = ZeroRecord<TConfigRecord>();
  c.Compress = 1;
  c.Mp3Bit = 16;
  c.SampleRate = 8000;
  auto msg = MakeMessage(CMD_CONFIG, c);
  msg->Block.Sequence = 3;
  // The block reads as little-endian 32-bit words: code 38, sequence 3, and payload length 12, the
  // size the table gives code 38.
  const unsigned char expectBlock[16] = {38, 0, 0, 0, 3, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&msg->Block, expectBlock, 16), 0);
  // 8000 is 0x1F40, so it appears as 0x40, 0x1F in little-endian order, after Compress 1 and
  // Mp3Bit 16.
  const unsigned char expectPayload[12] = {1, 0, 0, 0, 16, 0, 0, 0, 0x40, 0x1f, 0, 0};
  EXPECT_EQ(std::memcmp(msg->Payload.get(), expectPayload, 12), 0);
}
