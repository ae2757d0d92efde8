#include "EventsManager.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>

#include "uAppState.h"
#include "uCodePage.h"
#include "uLog.h"

TEventManager* EventManager = nullptr;

namespace {
// A waiting sender re-reads the closing flag this often, so it is released even when closing began
// without Shutdown() being called. Only a blocked sender wakes; nothing runs while the hub is idle.
constexpr auto kClosingRecheck = std::chrono::milliseconds(100);

template <class F>
void CallGuarded(const char* what, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    Log({"EventManager handler error:", what, e.what()}, LOG_ERROR);
  } catch (...) {
    Log({"EventManager handler error:", what}, LOG_ERROR);
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// TEventSource

TEventSource::TEventSource(const char* ownerClass, TEventManager* hub) {
  if (ownerClass && *ownerClass) Name = QStringLiteral("EventSource_") + QString::fromLatin1(ownerClass);
  if (TEventManager* h = hub ? hub : EventManager) h->Register(this);
}

TEventSource::TEventSource(const QObject* owner, TEventManager* hub)
    : TEventSource(owner ? owner->metaObject()->className() : nullptr, hub) {}

TEventSource::~TEventSource() {
  if (FHub) FHub->Remove(this);
}

// ---------------------------------------------------------------------------------------------------
// TEventManager

struct TEventManager::TPendingSend {
  enum TState { Pending, Running, Done, Abandoned };
  std::mutex M;
  std::condition_variable Cv;
  TState State = Pending;
  bool Result = false;
  // The sender checks the flag without touching the hub, which may be gone by then.
  std::shared_ptr<const TClosingSource> Closing;
};

TEventManager::TEventManager(TClosingSource closing, QObject* parent)
    : QObject(parent),
      FClosingSource(std::make_shared<const TClosingSource>(closing ? std::move(closing)
                                                                    : TClosingSource(AppState::IsClosing))) {}

TEventManager::~TEventManager() {
  Shutdown();
  std::vector<TEventSource*> sources;
  {
    std::lock_guard lock(FLock);
    sources.swap(FSources);
  }
  for (TEventSource* s : sources) {
    s->FHub = nullptr;
    delete s;
  }
  if (EventManager == this) EventManager = nullptr;
}

bool TEventManager::Register(TEventSource* source) {
  if (!source) return false;
  std::lock_guard lock(FLock);
  if (std::find(FSources.begin(), FSources.end(), source) != FSources.end()) return false;
  FSources.push_back(source);
  source->FHub = this;
  return true;
}

bool TEventManager::Remove(TEventSource* source) {
  std::lock_guard lock(FLock);
  auto it = std::find(FSources.begin(), FSources.end(), source);
  if (it == FSources.end()) return false;
  // Keep the running dispatch on the source that follows. The current source counts too: a handler
  // that unregisters its own source must not make the next source miss the event.
  if (it - FSources.begin() <= FPosition) --FPosition;
  FSources.erase(it);
  return true;
}

bool TEventManager::Unregister(TEventSource*& source) {
  if (!source || !Remove(source)) return false;
  source->FHub = nullptr;
  delete source;
  source = nullptr;
  return true;
}

int TEventManager::SourceCount() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(FSources.size());
}

bool TEventManager::IsRegistered(const TEventSource* source) const {
  std::lock_guard lock(FLock);
  return std::find(FSources.begin(), FSources.end(), source) != FSources.end();
}

TEventSource* TEventManager::SourceAt(int index) const {
  std::lock_guard lock(FLock);
  if (index < 0 || index >= static_cast<int>(FSources.size())) return nullptr;
  return FSources[index];
}

void TEventManager::SetMainCommandTarget(TMainCommandTarget target) {
  FMainCommandTarget = std::move(target);
}

int TEventManager::TextEventSize(const QString& text) {
  const qsizetype bytes = ToAnsi(text).size() + 1;
  return bytes > EventTextMaxSize ? EventTextMaxSize + 1 : static_cast<int>(bytes);
}

bool TEventManager::IsWindowThread() const {
  return QThread::currentThread() == thread();
}

bool TEventManager::IsClosing() const {
  {
    std::lock_guard lock(FPendingLock);
    if (FClosed) return true;
  }
  return (*FClosingSource)();
}

int TEventManager::PendingSends() const {
  std::lock_guard lock(FPendingLock);
  return static_cast<int>(FPending.size());
}

// ---------------------------------------------------------------------------------------------------
// Sending

bool TEventManager::SendEvent(int code, const QString& text) {
  return Deliver([this, code, text] { return DispatchText(code, text); });
}

bool TEventManager::SendMainCommand(int command, std::intptr_t param) {
  return Deliver([this, command, param] { return DispatchMainCommand(command, param); });
}

bool TEventManager::SendConfigChanged() {
  return Deliver([this] { return DispatchConfigChanged(); });
}

// On the window thread the work runs at once. From another thread it is queued to the window thread
// and the sender waits for it, unless closing begins first: then the sender gives up and the queued
// work, if it has not started, is skipped.
bool TEventManager::Deliver(std::function<bool()> work) {
  if (IsWindowThread()) return work();
  if (IsClosing()) return false;
  auto pending = std::make_shared<TPendingSend>();
  pending->Closing = FClosingSource;
  {
    std::lock_guard lock(FPendingLock);
    if (FClosed) return false;
    FPending.push_back(pending);
  }
  QMetaObject::invokeMethod(
      this, [this, pending, work = std::move(work)] { RunPending(pending, work); }, Qt::QueuedConnection);

  std::unique_lock lock(pending->M);
  while (pending->State != TPendingSend::Done && pending->State != TPendingSend::Abandoned) {
    if ((*pending->Closing)()) {
      pending->State = TPendingSend::Abandoned;
      break;
    }
    pending->Cv.wait_for(lock, kClosingRecheck);
  }
  return pending->State == TPendingSend::Done && pending->Result;
}

void TEventManager::RunPending(const std::shared_ptr<TPendingSend>& pending,
                               const std::function<bool()>& work) {
  auto forget = [&] {
    std::lock_guard lock(FPendingLock);
    FPending.erase(std::remove(FPending.begin(), FPending.end(), pending), FPending.end());
  };
  {
    std::lock_guard lock(pending->M);
    if (pending->State != TPendingSend::Pending) {
      forget();
      return;
    }
    pending->State = TPendingSend::Running;
  }
  bool result = false;
  CallGuarded("queued send", [&] { result = work(); });
  forget();
  {
    std::lock_guard lock(pending->M);
    if (pending->State == TPendingSend::Running) {
      pending->State = TPendingSend::Done;
      pending->Result = result;
    }
  }
  pending->Cv.notify_all();
}

void TEventManager::Shutdown() {
  std::vector<std::shared_ptr<TPendingSend>> pending;
  {
    std::lock_guard lock(FPendingLock);
    FClosed = true;
    pending.swap(FPending);
  }
  for (auto& p : pending) {
    {
      std::lock_guard lock(p->M);
      if (p->State != TPendingSend::Done) p->State = TPendingSend::Abandoned;
    }
    p->Cv.notify_all();
  }
}

// ---------------------------------------------------------------------------------------------------
// Dispatch (window thread)

namespace {
bool HasSlot(const TEventSource* s, int code) {
  switch (code) {
    case evAgentAlive:
      return bool(s->OnAgentAlive);
    case evAgentLogin:
      return bool(s->OnAgentLogin);
    case evAgentLogout:
      return bool(s->OnAgentLogout);
    case evCallStatus:
      return bool(s->OnCallStatus);
    case evCallStored:
      return bool(s->OnCallStored);
    case evAgentDeleted:
      return bool(s->OnAgentDeleted);
    case evSessionClosed:
      return bool(s->OnSessionClosed);
    default:
      return false;
  }
}

// Calls the source's handler of `code`. The handler is copied first: it may unregister (and so
// delete) its own source while it runs.
void CallHandler(TEventSource* s, int code, const QString& text) {
  auto single = [&](const TEventSource::TTextHandler& h) {
    TEventSource::TTextHandler call = h;
    call(s, text);
  };
  switch (code) {
    case evAgentAlive:
      single(s->OnAgentAlive);
      break;
    case evAgentLogin:
      single(s->OnAgentLogin);
      break;
    case evCallStored:
      single(s->OnCallStored);
      break;
    case evAgentDeleted:
      single(s->OnAgentDeleted);
      break;
    case evSessionClosed:
      single(s->OnSessionClosed);
      break;
    case evAgentLogout: {
      const EventTexts::TLogoutSplit parts = EventTexts::SplitAgentLogout(text);
      TEventSource::TTwoTextHandler call = s->OnAgentLogout;
      call(s, parts.First, parts.Rest);
      break;
    }
    case evCallStatus: {
      const EventTexts::TCallStatusText status = EventTexts::ParseCallStatus(text);
      TEventSource::TCallStatusHandler call = s->OnCallStatus;
      call(s, status.UserName, status.Partner, status.Status);
      break;
    }
    default:
      break;
  }
}
}  // namespace

// The position is the hub's, not this call's: when a handler sends an event from the window thread,
// the nested dispatch starts again at 0 and runs to the end of the list, and this outer dispatch then
// finds the position past the end and stops.
bool TEventManager::DispatchText(int code, const QString& text) {
  int size = -1;
  FPosition = 0;
  while (TEventSource* s = SourceAt(FPosition)) {
    if (HasSlot(s, code)) {
      if (size < 0) size = TextEventSize(text);
      if (size < EventTextMinSize || size > EventTextMaxSize) return false;
      CallGuarded("text event", [&] { CallHandler(s, code, text); });
    }
    ++FPosition;
  }
  return true;
}

bool TEventManager::DispatchConfigChanged() {
  FPosition = 0;
  while (TEventSource* s = SourceAt(FPosition)) {
    if (s->OnConfigChanged) {
      TEventSource::TNotifyHandler call = s->OnConfigChanged;
      CallGuarded("config changed", [&] { call(s); });
    }
    ++FPosition;
  }
  return true;
}

bool TEventManager::DispatchMainCommand(int command, std::intptr_t param) {
  if (!FMainCommandTarget) return false;
  TMainCommandTarget call = FMainCommandTarget;
  CallGuarded("main command", [&] { call(command, param); });
  return true;
}
