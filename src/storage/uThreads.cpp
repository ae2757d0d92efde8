#include "uThreads.h"

#include <exception>

#include "uLog.h"

TMutex::TMutex(int steps, std::chrono::milliseconds step) : steps_(steps), step_(step) {}

void TMutex::Acquire() {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(lock_);
  const auto isFree = [&] { return depth_ == 0 || owner_ == me; };
  bool obtained = isFree();
  for (int i = 0; i < steps_ && !obtained; ++i) obtained = freed_.wait_for(guard, step_, isFree);
  if (!obtained) throw EInternalError();
  owner_ = me;
  ++depth_;
}

void TMutex::Release() {
  std::unique_lock<std::mutex> guard(lock_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
    guard.unlock();
    Log({"TMutex.Release: the calling thread does not own the mutex"}, LOG_ERROR);
    return;
  }
  if (--depth_ == 0) owner_ = std::thread::id();
  freed_.notify_one();
}

std::thread::id TMutex::Owner() const {
  std::lock_guard<std::mutex> guard(lock_);
  return depth_ ? owner_ : std::thread::id();
}

TExThread::TExThread() = default;

TExThread::~TExThread() {
  try {
    TerminateSync();
  } catch (const EInternalError&) {
    Log({"TExThread: thread did not stop in time, still waiting"}, LOG_ERROR);
  }
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

void TExThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void TExThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    Log({"TExThread: unhandled exception:", e.what()}, LOG_ERROR);
  } catch (...) {
    Log({"TExThread: unhandled exception"}, LOG_ERROR);
  }
  std::lock_guard<std::mutex> guard(lock_);
  finished_ = true;
  changed_.notify_all();
}

bool TExThread::WaitForWake(int milliseconds) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return stop_ || wake_; });
  if (stop_) return true;
  wake_ = false;
  return false;
}

void TExThread::Wake() {
  std::lock_guard<std::mutex> guard(lock_);
  wake_ = true;
  changed_.notify_all();
}

bool TExThread::InitialWait(int milliseconds) {
  if (milliseconds <= 0) return false;
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return stop_ || initialDone_; });
  return stop_;
}

void TExThread::EndInitialWait() {
  std::lock_guard<std::mutex> guard(lock_);
  initialDone_ = true;
  changed_.notify_all();
}

void TExThread::TerminateSync() {
  std::unique_lock<std::mutex> guard(lock_);
  stop_ = true;
  changed_.notify_all();
  // Called from the thread itself (or never started): nothing to wait for.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  bool ended = finished_;
  for (int i = 0; i < terminateSteps_ && !ended; ++i)
    ended = changed_.wait_for(guard, terminateStep_, [&] { return finished_; });
  guard.unlock();
  if (!ended) throw EInternalError();
  thread_.join();
}

bool TExThread::Terminated() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stop_;
}

bool TExThread::Finished() const {
  std::lock_guard<std::mutex> guard(lock_);
  return finished_;
}

void TExThread::SetTerminateWait(int steps, std::chrono::milliseconds step) {
  std::lock_guard<std::mutex> guard(lock_);
  terminateSteps_ = steps;
  terminateStep_ = step;
}
