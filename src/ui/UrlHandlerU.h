#pragma once
// The program's link handler: what a click on a rich-text link does. Only links of the program's
// own scheme "vexlor?" act:
//   vexlor?url:ADDRESS         opens ADDRESS with the desktop's default handler
//   vexlor?action:createuser   asks the main window to open the agent management window
// Everything else is ignored. The scheme is compared without regard to letter case, the command
// and the action word exactly.
//
// One instance for the process: created at start-up, it installs itself as the rich text's global
// link handler, and removes itself when destroyed.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class TUrlHandler {
 public:
  using TOpenUrl = std::function<bool(const QString& address)>;

  TUrlHandler();
  ~TUrlHandler();
  TUrlHandler(const TUrlHandler&) = delete;
  TUrlHandler& operator=(const TUrlHandler&) = delete;

  // Handles one link target (UTF-8); true when it was one of ours and acted on.
  bool HandleUrl(const QByteArray& target);

  // The known link prefixes (web, mail, file transfer, telephony, Skype), sorted, without
  // duplicates. Kept for completeness; no operation consults them.
  const QStringList& Prefixes() const { return FPrefixes; }

  // Opens an address for "url"; by default the desktop's handler. Tests replace it.
  TOpenUrl OpenUrl;

 private:
  QStringList FPrefixes;
};

// The process's handler; set by the program at start-up.
extern TUrlHandler* UrlHandler;
