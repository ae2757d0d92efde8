#pragma once
// TMutex: a re-entrant lock whose Acquire gives up after a bounded wait instead of hanging.
// TExThread: a worker thread with interruptible waits and a synchronous stop.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

// A fault that should never happen: a lock or a thread stop that timed out.
class EInternalError : public std::runtime_error {
 public:
  EInternalError() : std::runtime_error("Internal error") {}
};

class TMutex {
 public:
  // The wait of Acquire: `steps` waits of `step` each (30 x 1000 ms by default).
  explicit TMutex(int steps = 30, std::chrono::milliseconds step = std::chrono::milliseconds(1000));
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;
  ~TMutex() = default;

  // Waits for the lock (re-entrant on the owning thread); raises EInternalError when the wait ran out.
  void Acquire();
  // Releases one level; a release by a thread that does not own the lock is only logged.
  void Release();
  // The owning thread, or a default id when free.
  std::thread::id Owner() const;

 private:
  const int FSteps;
  const std::chrono::milliseconds FStep;
  mutable std::mutex FLock;
  std::condition_variable FFreed;
  std::thread::id FOwner;
  int FDepth = 0;
};

// Holds a TMutex for a scope.
class TMutexLocker {
 public:
  explicit TMutexLocker(TMutex& m) : FMutex(m) { FMutex.Acquire(); }
  ~TMutexLocker() { FMutex.Release(); }
  TMutexLocker(const TMutexLocker&) = delete;
  TMutexLocker& operator=(const TMutexLocker&) = delete;

 private:
  TMutex& FMutex;
};

class TExThread {
 public:
  TExThread();
  TExThread(const TExThread&) = delete;
  TExThread& operator=(const TExThread&) = delete;
  // Stops the thread when still running; a derived class whose Execute uses its own members must
  // call TerminateSync in its own destructor.
  virtual ~TExThread();

  void Start();
  // True when asked to stop; false when woken (the wake is consumed) or the time ran out.
  bool WaitForWake(int milliseconds);
  void Wake();
  // Waits for the stop or for EndInitialWait; true when stopped. 0 ms returns false at once.
  bool InitialWait(int milliseconds);
  void EndInitialWait();
  // Marks the thread terminated, wakes every wait and waits for the end (30 x 1000 ms by
  // default). Raises EInternalError when the thread did not end; the destructor then still waits,
  // since freeing a running thread's object would be worse.
  void TerminateSync();
  bool Terminated() const;
  bool Finished() const;
  void SetTerminateWait(int steps, std::chrono::milliseconds step);

 protected:
  virtual void Execute() = 0;

 private:
  void Run();

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FStop = false;
  bool FWake = false;
  bool FInitialDone = false;
  bool FFinished = false;
  int FTerminateSteps = 30;
  std::chrono::milliseconds FTerminateStep{1000};
  std::thread FThread;
};
