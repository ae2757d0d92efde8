#pragma once
// The text each hub event carries, formed and read in one place so that the senders, the hub's
// dispatch and the tests cannot drift apart. The texts are exactly those the subscribers have always
// seen: a user name, "name sessionNumber" or "%d %s %s" (status, user name, partner).
//
//   hub.SendEvent(EventTexts::CallStatus(2, "agent1", "echo123"));   // 103, "2 agent1 echo123"
//   auto s = EventTexts::ParseCallStatus(text);                        // {2, "agent1", "echo123"}
#include <QString>

#include <cstdint>

// One text event: its code (evAgentAlive ... evSessionClosed) and its text.
struct TEventText {
  int Code = 0;
  QString Text;
};

namespace EventTexts {
TEventText AgentAlive(const QString& userName);
TEventText AgentLogin(const QString& userName);
// "name sessionNumber", the number in decimal. An empty name (a session that never logged in)
// still gives the blank.
TEventText AgentLogout(const QString& userName, std::uint32_t sessionNumber);
// "%d %s %s": status, user name, partner.
TEventText CallStatus(int status, const QString& userName, const QString& partner);
TEventText CallStored(const QString& userName);
TEventText AgentDeleted(const QString& userName);
TEventText SessionClosed(const QString& userName);

// A logout text as the hub hands it to OnAgentLogout: split at the first blank; without a blank the
// first part is empty and the second is the whole text.
struct TLogoutSplit {
  QString First;
  QString Rest;
};
TLogoutSplit SplitAgentLogout(const QString& text);

// The session number of a logout text or of its second part: the digits after the last blank (the
// whole text without one). A user name may itself hold blanks, so the first blank is not enough.
// False when that is not a decimal number.
bool LogoutSessionNumber(const QString& text, std::uint32_t& sessionNumber);

// A call-status text as the hub hands it to OnCallStatus: split at every blank (two blanks give an
// empty item); the status is item 0 read as decimal (0 when it is not one), the names items 1 and 2
// (empty when missing); further items are ignored.
struct TCallStatusText {
  int Status = 0;
  QString UserName;
  QString Partner;
};
TCallStatusText ParseCallStatus(const QString& text);
}  // namespace EventTexts
