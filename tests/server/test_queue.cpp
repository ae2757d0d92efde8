/*
 * Checks TMyQueue, a FIFO of pointers that sizes itself in 1024-slot pages, grows by a page when
 * the tail reaches the end and moves its live items to the front after 8192 pops.
 */
#include <gtest/gtest.h>

#include "uQueue.h"

#include <cstdint>

namespace {
void* Item(intptr_t i) {
  return reinterpret_cast<void*>(i);
}
}  // namespace

TEST(MyQueue, StartsAtFourPagesWhateverIsAskedBelow) {
  for (int32_t asked : {0, 1024, 4096}) EXPECT_EQ(TMyQueue(asked).Capacity(), 4096) << asked;
  // 5000 rounds up to five pages, 5120.
  EXPECT_EQ(TMyQueue(5000).Capacity(), 5120);
  TMyQueue q;
  EXPECT_EQ(q.Pop(), nullptr);
}

TEST(MyQueue, TenThousandQueuedGrowToTenThousandTwoHundredFortySlotsInOrder) {
  TMyQueue q(1024);
  for (intptr_t i = 1; i <= 10000; ++i) q.Push(Item(i));
  // Growth starts at 4096 and adds a page each time the tail hits the end; the last, at item 9216,
  // gives 10240.
  EXPECT_EQ(q.Capacity(), 10240);
  EXPECT_EQ(q.Count(), 10000);
  for (intptr_t i = 1; i <= 10000; ++i) ASSERT_EQ(q.Pop(), Item(i));
  EXPECT_EQ(q.Pop(), nullptr);
}

TEST(MyQueue, GrowsOnePageWhenTheTailReachesTheEnd) {
  TMyQueue q;
  for (intptr_t i = 1; i < 4096; ++i) q.Push(Item(i));
  EXPECT_EQ(q.Capacity(), 4096);
  q.Push(Item(4096));
  EXPECT_EQ(q.Capacity(), 5120);
}

TEST(MyQueue, CompactsAfter8192PopsKeepingTheLivePartInOrder) {
  TMyQueue q;
  intptr_t next_in = 1, next_out = 1;
  // Keep about 100 items queued while 20,000 pass through.
  for (int i = 0; i < 100; ++i) q.Push(Item(next_in++));
  while (next_out <= 20000) {
    q.Push(Item(next_in++));
    ASSERT_EQ(q.Pop(), Item(next_out++));
    if (next_out - 1 == 8191) {
      EXPECT_EQ(q.Head(), 8191);
    }
    // By pop 8192, 8292 items had been pushed, so the queue grew to 9216; compaction moves the 100
    // live items to slots 0 to 99, and the next one, at pop 16384, finds the tail at 8292, still
    // inside.
    if (next_out - 1 == 8192) {
      EXPECT_EQ(q.Head(), 0);
      EXPECT_EQ(q.Tail(), 100);
    }
  }
  // The tail had to pass 8192 before the first compaction; after that the queue stays put.
  EXPECT_EQ(q.Capacity(), 9216);
  EXPECT_EQ(q.Count(), 100);
  while (q.Count() > 0) {
    ASSERT_EQ(q.Pop(), Item(next_out++));
  }
}
