/*
 * Maps each command code to the byte size of its fixed record, with logout and heartbeat sharing
 * one layout and the file answer and result another, and passes text fields to FromAnsi and
 * ToAnsiField for code-page conversion.
 */
#include "uProtocol.h"

#include "uCodePage.h"

std::size_t RecordSize(uint8_t command) {
  switch (command) {
    case CMD_LOGIN:
      return sizeof(TLoginRequest);
    case CMD_LOGOUT:
    case CMD_HEARTBEAT:
      return sizeof(TUserNameRecord);
    case CMD_CALLSTATUS:
      return sizeof(TAgentStatusRecord);
    case CMD_CALLRECORD:
      return sizeof(TCallRecord);
    case CMD_SENDFILE:
      return sizeof(TSendFileRequest);
    case CMD_KICK:
      return sizeof(TKickRecord);
    case CMD_LOGINANSWER:
      return sizeof(TLoginAnswer);
    case CMD_FILEANSWER:
    case CMD_FILERESULT:
      return sizeof(TSendFileAnswer);
    case CMD_CONFIG:
      return sizeof(TConfigRecord);
    default:
      // Codes outside the protocol give 0.
      return 0;
  }
}

QString FieldTextOf(const char* field, std::size_t width) {
  return FromAnsi(field, width);
}

void SetFieldTextOf(char* field, std::size_t width, const QString& text) {
  ToAnsiField(text, field, width);
}
