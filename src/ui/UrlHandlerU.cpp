/*
 * Fills the prefix list, sets OpenUrl to the shell opener and registers a lambda on this object as
 * the rich text's global link handler. The destructor replaces that handler with an empty one.
 * HandleUrl matches the scheme without regard to case, splits the rest at its first colon into
 * command and argument, and dispatches on those.
 */
#include "UrlHandlerU.h"

#include "EventsManager.h"
#include "RichText.h"
#include "ShellUtils.h"

TUrlHandler* UrlHandler = nullptr;

namespace {
const char* const FixedPrefixes[] = {
    "http:", "https:", "mailto:", "ftp:", "ftps:", "tel:", "callto:", "sip:", "skype:"};
}

TUrlHandler::TUrlHandler() {
  for (const char* p : FixedPrefixes) FPrefixes << QString::fromLatin1(p);
  FPrefixes.sort();
  // Sorting before removeDuplicates leaves the list ordered.
  FPrefixes.removeDuplicates();
  OpenUrl = [](const QString& address) { return TShellUtils::OpenURL(address); };
  TRichText::SetGlobalLinkHandler([this](const QByteArray& target) { HandleUrl(target); });
}

TUrlHandler::~TUrlHandler() {
  // Clearing the handler keeps link clicks from reaching a destroyed object through the captured
  // this.
  TRichText::SetGlobalLinkHandler({});
}

bool TUrlHandler::HandleUrl(const QByteArray& target) {
  static const QByteArray scheme("vexlor?");
  if (target.size() < scheme.size() || target.left(scheme.size()).toLower() != scheme) return false;
  const QByteArray rest = target.mid(scheme.size());
  const qsizetype colon = rest.indexOf(':');
  if (colon < 0) return false;
  const QByteArray command = rest.left(colon);
  const QByteArray argument = rest.mid(colon + 1);
  if (command == "url") {
    // If a test empties OpenUrl, the link counts as not handled.
    return OpenUrl && OpenUrl(QString::fromUtf8(argument));
  }
  if (command == "action" && argument == "createuser") {
    // Fails when no event manager exists.
    return EventManager && EventManager->SendMainCommand(cmdOpenAgentManager, 0);
  }
  return false;
}
