/*
 * Builds and parses the texts of hub events. The builders join fields with single blanks. The
 * parsers split them back: SplitAgentLogout at the first blank, LogoutSessionNumber at the last,
 * and ParseCallStatus at every blank.
 */
#include "uEventTexts.h"

#include <QStringList>

#include "EventsManager.h"

namespace EventTexts {

TEventText AgentAlive(const QString& userName) { return {evAgentAlive, userName}; }
TEventText AgentLogin(const QString& userName) { return {evAgentLogin, userName}; }
TEventText CallStored(const QString& userName) { return {evCallStored, userName}; }
TEventText AgentDeleted(const QString& userName) { return {evAgentDeleted, userName}; }
TEventText SessionClosed(const QString& userName) { return {evSessionClosed, userName}; }

TEventText AgentLogout(const QString& userName, std::uint32_t sessionNumber) {
  return {evAgentLogout, userName + QLatin1Char(' ') + QString::number(sessionNumber)};
}

TEventText CallStatus(int status, const QString& userName, const QString& partner) {
  return {evCallStatus, QString::number(status) + QLatin1Char(' ') + userName + QLatin1Char(' ') + partner};
}

TLogoutSplit SplitAgentLogout(const QString& text) {
  const qsizetype blank = text.indexOf(u' ');
  // A text with no blank goes entirely into Rest, so its session number can still be read.
  if (blank < 0) return {QString(), text};
  return {text.left(blank), text.mid(blank + 1)};
}

bool LogoutSessionNumber(const QString& text, std::uint32_t& sessionNumber) {
  const QString trimmed = text.trimmed();
  bool ok = false;
  // Without a blank, lastIndexOf gives -1, so mid starts at 0 and reads the whole trimmed text;
  // "agent 1 42" yields 42.
  const uint value = trimmed.mid(trimmed.lastIndexOf(u' ') + 1).toUInt(&ok, 10);
  if (ok) sessionNumber = value;
  return ok;
}

TCallStatusText ParseCallStatus(const QString& text) {
  const QStringList items = text.split(u' ');
  TCallStatusText result;
  bool ok = false;
  result.Status = items.value(0).toInt(&ok, 10);
  // Resets the status so that a failed parse gives the documented 0 whatever toInt returned.
  if (!ok) result.Status = 0;
  result.UserName = items.value(1);
  result.Partner = items.value(2);
  return result;
}

}  // namespace EventTexts
