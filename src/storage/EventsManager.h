#pragma once
// The event hub: the one way worker threads and windows tell each other that something happened.
// Handlers always run on the window thread (the thread that created the hub). A send from that thread
// dispatches at once, nested in whatever it was doing; a send from any other thread waits until the
// window thread has run every handler, like a synchronous window message. Once the program is
// closing, sends from other threads return at once and senders already waiting are released, so no
// thread ever waits on a window thread that is shutting down.
//
//   auto* src = new TEventSource("TClientManager");          // registers with EventManager
//   src->OnAgentLogin = [this](TEventSource*, const QString& name) { ... };
//   EventManager->SendEvent(EventTexts::AgentLogin(name));    // any thread; returns when handled
//   EventManager->Unregister(src);                            // window thread; deletes, src = nullptr
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "uEventTexts.h"

// Text events: the code travels with one text (formed and read by uEventTexts).
inline constexpr int evAgentAlive = 100;     // user name of the heartbeat
inline constexpr int evAgentLogin = 101;     // user name
inline constexpr int evAgentLogout = 102;    // "name sessionNumber"
inline constexpr int evCallStatus = 103;     // "%d %s %s": status, user name, partner
inline constexpr int evCallStored = 105;     // user name
inline constexpr int evAgentDeleted = 108;   // user name
inline constexpr int evSessionClosed = 111;  // user name

// The hub's message numbers.
inline constexpr int WM_COPYDATA = 74;         // text events
inline constexpr int UM_MAINCOMMAND = 1126;    // forwarded to the main window
inline constexpr int UM_CONFIGCHANGED = 1127;  // the settings were saved

// Main-window commands (first parameter of UM_MAINCOMMAND).
inline constexpr int cmdCopyFinished = 106;      // param: number of files that failed to copy
inline constexpr int cmdReloadAll = 107;         // param: 0
inline constexpr int cmdOpenAgentManager = 109;  // param: 0

// Size limits of a text event, counted as the code-page bytes of the text plus the terminating zero.
inline constexpr int EventTextMinSize = 2;
inline constexpr int EventTextMaxSize = 99000;

class TEventManager;

// A subscriber's set of handlers. Created by its owner (which keeps a reference but does not own it);
// the hub's list owns it. Create, set handlers, unregister and delete only on the window thread.
// The first argument of every handler is the source itself.
class TEventSource {
 public:
  using TTextHandler = std::function<void(TEventSource*, const QString&)>;
  using TTwoTextHandler = std::function<void(TEventSource*, const QString&, const QString&)>;
  using TCallStatusHandler =
      std::function<void(TEventSource*, const QString& userName, const QString& partner, int status)>;
  using TNotifyHandler = std::function<void(TEventSource*)>;

  // Registers with `hub` (the global EventManager when none is given). The name is
  // "EventSource_" + the owner's class name, empty without an owner.
  explicit TEventSource(const char* ownerClass = nullptr, TEventManager* hub = nullptr);
  explicit TEventSource(const QObject* owner, TEventManager* hub = nullptr);
  explicit TEventSource(std::nullptr_t, TEventManager* hub = nullptr)
      : TEventSource(static_cast<const char*>(nullptr), hub) {}
  // Leaves the hub's list if still listed.
  ~TEventSource();
  TEventSource(const TEventSource&) = delete;
  TEventSource& operator=(const TEventSource&) = delete;

  TEventManager* Hub() const { return FHub; }

  QString Name;
  TTextHandler OnAgentAlive;        // 100
  TTextHandler OnAgentLogin;        // 101
  TTwoTextHandler OnAgentLogout;    // 102: user name, session number (text)
  TCallStatusHandler OnCallStatus;  // 103
  TTextHandler OnCallStored;        // 105
  TTextHandler OnAgentDeleted;      // 108
  TNotifyHandler OnConfigChanged;   // UM_CONFIGCHANGED
  TTextHandler OnSessionClosed;     // 111

 private:
  friend class TEventManager;
  TEventManager* FHub = nullptr;
};

class TEventManager : public QObject {
  Q_OBJECT
 public:
  using TClosingSource = std::function<bool()>;
  using TMainCommandTarget = std::function<void(int command, std::intptr_t param)>;

  // Lives on the calling thread, which becomes the window thread. `closing` says whether the
  // program is closing; by default the process-wide closing flag.
  explicit TEventManager(TClosingSource closing = {}, QObject* parent = nullptr);
  // Releases waiting senders and destroys the sources still listed.
  ~TEventManager() override;

  // Appends the source unless already listed; true when appended.
  bool Register(TEventSource* source);
  // Removes and deletes a listed source and sets the reference to nullptr; false (and nothing
  // done) when it is not listed. A handler may unregister any source, itself included.
  bool Unregister(TEventSource*& source);
  int SourceCount() const;
  bool IsRegistered(const TEventSource* source) const;

  // Text event `code` with `text`, dispatched to the sources' handlers of that code. Returns after
  // every handler ran; false when the text's size is out of limits (no handler ran) or the send was
  // not delivered because the program is closing.
  bool SendEvent(int code, const QString& text);
  bool SendEvent(const TEventText& event) { return SendEvent(event.Code, event.Text); }
  // UM_MAINCOMMAND: forwarded unchanged to the main-window target. False when not delivered.
  bool SendMainCommand(int command, std::intptr_t param = 0);
  // UM_CONFIGCHANGED: every source's OnConfigChanged.
  bool SendConfigChanged();

  // Where UM_MAINCOMMAND goes (the main window). Set on the window thread.
  void SetMainCommandTarget(TMainCommandTarget target);

  // Closing has begun: senders waiting now are released (their sends return false) and later sends
  // from other threads return at once. Call right after setting the closing flag. Idempotent.
  void Shutdown();
  bool IsClosing() const;
  // Senders on other threads currently waiting for the window thread (for tests and diagnostics).
  int PendingSends() const;

  // The code-page size of a text event: bytes of the text plus the terminating zero.
  static int TextEventSize(const QString& text);

 private:
  friend class TEventSource;
  struct TPendingSend;
  bool Deliver(std::function<bool()> work);
  void RunPending(const std::shared_ptr<TPendingSend>& pending, const std::function<bool()>& work);
  bool IsWindowThread() const;
  TEventSource* SourceAt(int index) const;
  bool Remove(TEventSource* source);
  bool DispatchText(int code, const QString& text);
  bool DispatchConfigChanged();
  bool DispatchMainCommand(int command, std::intptr_t param);

  std::shared_ptr<const TClosingSource> FClosingSource;
  TMainCommandTarget FMainCommandTarget;
  // Belongs to the hub, not to one dispatch: a nested dispatch moves it (see DispatchText).
  int FPosition = 0;
  mutable std::mutex FLock;  // the source list
  std::vector<TEventSource*> FSources;
  mutable std::mutex FPendingLock;  // senders waiting on other threads
  std::vector<std::shared_ptr<TPendingSend>> FPending;
  bool FClosed = false;
};

// The process's hub, created at start-up before any window and never destroyed while the program runs.
extern TEventManager* EventManager;
