#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "uThreads.h"

using namespace std::chrono_literals;

TEST(Mutex, ReentrantAndBoundedWait) {
  TMutex m(3, 20ms);
  m.Acquire();
  m.Acquire();  // the owner may take it again
  EXPECT_EQ(m.Owner(), std::this_thread::get_id());

  // Another thread gives up with "Internal error" after 3 x 20 ms.
  auto other = std::async(std::launch::async, [&] {
    try {
      m.Acquire();
      m.Release();
      return std::string("acquired");
    } catch (const EInternalError& e) {
      return std::string(e.what());
    }
  });
  EXPECT_EQ(other.get(), "Internal error");

  m.Release();
  EXPECT_EQ(m.Owner(), std::this_thread::get_id());  // one level still held
  m.Release();
  EXPECT_EQ(m.Owner(), std::thread::id());
  m.Release();  // not owned: only logged

  // Once free, another thread gets it; a release by a non-owner leaves it held.
  auto taker = std::async(std::launch::async, [&] { m.Acquire(); });
  taker.get();
  m.Release();
  EXPECT_NE(m.Owner(), std::thread::id());
}

TEST(Mutex, WaiterGetsTheLockWhenReleased) {
  TMutex m(100, 50ms);
  m.Acquire();
  std::promise<void> started;
  auto waiter = std::async(std::launch::async, [&] {
    started.set_value();
    m.Acquire();
    const bool mine = m.Owner() == std::this_thread::get_id();
    m.Release();
    return mine;
  });
  started.get_future().wait();
  m.Release();
  EXPECT_TRUE(waiter.get());
}

namespace {
class TProbeThread : public TExThread {
 public:
  std::atomic<int> wakes{0};
  std::atomic<bool> stoppedInInitialWait{false};
  std::atomic<bool> sawStop{false};
  int initialWaitMs = 0;
  ~TProbeThread() override { TerminateSync(); }

 protected:
  void Execute() override {
    if (InitialWait(initialWaitMs)) {
      stoppedInInitialWait = true;
      return;
    }
    for (;;) {
      if (WaitForWake(60000)) {
        sawStop = true;
        return;
      }
      ++wakes;
    }
  }
};

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds deadline = 10s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}
}  // namespace

TEST(ExThread, WakeAndSynchronousStop) {
  TProbeThread t;
  t.Start();
  t.Wake();
  EXPECT_TRUE(WaitUntil([&] { return t.wakes >= 1; }));
  t.Wake();
  EXPECT_TRUE(WaitUntil([&] { return t.wakes >= 2; }));
  t.TerminateSync();  // returns only once the thread has ended
  EXPECT_TRUE(t.Finished());
  EXPECT_TRUE(t.sawStop);
  EXPECT_TRUE(t.Terminated());
}

TEST(ExThread, InitialWait) {
  {
    TProbeThread t;  // stopped during a long initial wait
    t.initialWaitMs = 60000;
    t.Start();
    t.TerminateSync();
    EXPECT_TRUE(t.stoppedInInitialWait);
  }
  {
    TProbeThread t;  // the initial wait ended early: the thread goes on to its loop
    t.initialWaitMs = 60000;
    t.Start();
    t.EndInitialWait();
    t.Wake();
    EXPECT_TRUE(WaitUntil([&] { return t.wakes >= 1; }));
    EXPECT_FALSE(t.stoppedInInitialWait);
  }
  {
    TProbeThread t;  // 0 ms returns false at once
    t.Start();
    t.Wake();
    EXPECT_TRUE(WaitUntil([&] { return t.wakes >= 1; }));
  }
}

TEST(ExThread, StopThatTimesOutRaisesAndTheThreadIsStillJoined) {
  class TStubborn : public TExThread {
   public:
    std::promise<void> release;
    ~TStubborn() override {
      try {
        TerminateSync();
      } catch (const EInternalError&) {
      }
    }

   protected:
    void Execute() override { release.get_future().wait(); }
  };
  TStubborn t;
  t.SetTerminateWait(2, 10ms);
  t.Start();
  EXPECT_THROW(t.TerminateSync(), EInternalError);
  EXPECT_FALSE(t.Finished());
  t.release.set_value();
  t.SetTerminateWait(1000, 10ms);  // a busy machine may take a while to schedule the released thread
  t.TerminateSync();
  EXPECT_TRUE(t.Finished());
}
