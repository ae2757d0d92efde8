/*
 * Implements a re-entrant lock with a bounded wait and a worker-thread base, each guarding its
 * state with one std::mutex and one condition variable. TMutex records an owner id and a depth;
 * Acquire waits for depth zero or for its own thread, and Release notifies a waiter. TExThread
 * runs Execute through Run, which sets the finished flag. Its waits watch the stop, wake and
 * initial-done flags, and TerminateSync sets stop, wakes them all, then waits for finished before
 * joining.
 */
#include "uThreads.h"

#include <exception>

#include "uLog.h"

TMutex::TMutex(int steps, std::chrono::milliseconds step) : FSteps(steps), FStep(step) {}

void TMutex::Acquire() {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(FLock);
  // The owning thread passes at once, which makes Acquire re-entrant.
  const auto isFree = [&] { return FDepth == 0 || FOwner == me; };
  bool obtained = isFree();
  // With the defaults this allows up to 30 waits of 1000 ms, about 30 s; with zero steps a held
  // lock raises at once.
  for (int i = 0; i < FSteps && !obtained; ++i) obtained = FFreed.wait_for(guard, FStep, isFree);
  if (!obtained) throw EInternalError();
  FOwner = me;
  ++FDepth;
}

void TMutex::Release() {
  std::unique_lock<std::mutex> guard(FLock);
  if (FDepth == 0 || FOwner != std::this_thread::get_id()) {
    // The lock is dropped before logging, so the log call runs outside it.
    guard.unlock();
    Log({"TMutex.Release: the calling thread does not own the mutex"}, LOG_ERROR);
    return;
  }
  if (--FDepth == 0) FOwner = std::thread::id();
  // Wakes one waiter even when the depth stays above zero; that waiter's check then fails and it
  // waits again.
  FFreed.notify_one();
}

std::thread::id TMutex::Owner() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FDepth ? FOwner : std::thread::id();
}

TExThread::TExThread() = default;

TExThread::~TExThread() {
  try {
    TerminateSync();
  } catch (const EInternalError&) {
    Log({"TExThread: thread did not stop in time, still waiting"}, LOG_ERROR);
  }
  if (!FThread.joinable()) return;
  // A destructor run on the thread itself cannot join it, so the thread is detached there.
  if (FThread.get_id() == std::this_thread::get_id())
    FThread.detach();
  else
    FThread.join();
}

void TExThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] { Run(); });
}

void TExThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    Log({"TExThread: unhandled exception:", e.what()}, LOG_ERROR);
  } catch (...) {
    Log({"TExThread: unhandled exception"}, LOG_ERROR);
  }
  // Finished is set under the lock so that TerminateSync's wait cannot miss it.
  std::lock_guard<std::mutex> guard(FLock);
  FFinished = true;
  FChanged.notify_all();
}

bool TExThread::WaitForWake(int milliseconds) {
  std::unique_lock<std::mutex> guard(FLock);
  FChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return FStop || FWake; });
  // A stop wins over a pending wake, which then stays unconsumed.
  if (FStop) return true;
  FWake = false;
  return false;
}

void TExThread::Wake() {
  std::lock_guard<std::mutex> guard(FLock);
  FWake = true;
  FChanged.notify_all();
}

bool TExThread::InitialWait(int milliseconds) {
  if (milliseconds <= 0) return false;
  std::unique_lock<std::mutex> guard(FLock);
  FChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return FStop || FInitialDone; });
  return FStop;
}

void TExThread::EndInitialWait() {
  std::lock_guard<std::mutex> guard(FLock);
  FInitialDone = true;
  FChanged.notify_all();
}

void TExThread::TerminateSync() {
  std::unique_lock<std::mutex> guard(FLock);
  FStop = true;
  FChanged.notify_all();
  // Called from the thread itself (or never started): nothing to wait for.
  if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id()) return;
  bool ended = FFinished;
  for (int i = 0; i < FTerminateSteps && !ended; ++i)
    ended = FChanged.wait_for(guard, FTerminateStep, [&] { return FFinished; });
  // Unlocked before throwing or joining, so the lock is not held while the thread ends.
  guard.unlock();
  if (!ended) throw EInternalError();
  FThread.join();
}

bool TExThread::Terminated() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FStop;
}

bool TExThread::Finished() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFinished;
}

void TExThread::SetTerminateWait(int steps, std::chrono::milliseconds step) {
  std::lock_guard<std::mutex> guard(FLock);
  FTerminateSteps = steps;
  FTerminateStep = step;
}
