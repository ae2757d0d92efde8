/*
 * Tests TSimpleMap and THashMap, which map int keys to pointers. TCounted keeps a live-instance
 * count, so each check shows whether a map deleted a value that it owned and kept any value that
 * it only borrowed. Ownership is chosen in the constructor or with SetOwnsValues. Replacing,
 * removing, clearing and destroying all follow that one setting.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "uMaps.h"

namespace {
// Counts live instances, so ownership faults (leaks, double frees) show as wrong counts.
struct TCounted {
  // It is shared and never reset, so each test must leave it at zero for the next test's counts to
  // hold.
  static inline int Live = 0;
  int Id;
  explicit TCounted(int id) : Id(id) { ++Live; }
  ~TCounted() { --Live; }
};
}  // namespace

TEST(Maps, SimpleMapGrowsBy32AndOwnsValues) {
  {
    TSimpleMap<TCounted> map(true);
    for (int i = 0; i < 33; ++i) map.Put(i * 10, new TCounted(i));
    EXPECT_EQ(map.Count(), 33);
    // 33 entries exceed the first block of 32, so the capacity grows by one step of 32, to 64.
    EXPECT_EQ(map.Capacity(), 64);
    EXPECT_EQ(map.Get(320)->Id, 32);
    EXPECT_EQ(map.Get(5), nullptr);
    EXPECT_EQ(map.Find(5), nullptr);

    map.Put(0, new TCounted(100));  // replacing frees the old value
    EXPECT_EQ(map.Get(0)->Id, 100);
    EXPECT_EQ(TCounted::Live, 33);
    EXPECT_TRUE(map.Remove(10));
    EXPECT_FALSE(map.Remove(10));
    EXPECT_EQ(TCounted::Live, 32);
    EXPECT_EQ(map.Count(), 32);
  }
  EXPECT_EQ(TCounted::Live, 0);  // destruction frees the rest

  TCounted kept(1);
  {
    TSimpleMap<TCounted> borrowed;  // not owning: values survive
    borrowed.Put(1, &kept);
    borrowed.Remove(1);
    borrowed.Put(2, &kept);
    borrowed.Clear();
  }
  EXPECT_EQ(TCounted::Live, 1);
}

TEST(Maps, HashMapBucketsByUnsignedKey) {
  THashMap<TCounted> map(true);
  EXPECT_EQ(map.BucketCount(), 67);
  EXPECT_EQ(map.BucketOf(68), 1);
  // Keys are bucketed as unsigned. -1 becomes 4294967295, and 4294967295 % 67 = 32. -68 lands in
  // bucket 32 too, while 0, 67 and 134 all share bucket 0.
  EXPECT_EQ(map.BucketOf(-1), static_cast<int>(0xFFFFFFFFu % 67));  // 4294967295 % 67

  const int keys[] = {0, 67, 134, -1, -68, 2147483647, -2147483647 - 1};
  for (int k : keys) map.Put(k, new TCounted(k));
  EXPECT_EQ(map.Count(), 7);
  for (int k : keys) EXPECT_EQ(map.Get(k)->Id, k) << k;

  std::vector<std::int32_t> listed;
  map.Keys(listed);
  std::sort(listed.begin(), listed.end());
  std::vector<std::int32_t> expected(std::begin(keys), std::end(keys));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  EXPECT_TRUE(map.Remove(67));
  // Removing 67 from bucket 0 must unlink only that entry, leaving 0 and 134 reachable.
  EXPECT_EQ(map.Get(0)->Id, 0);  // same bucket, untouched
  EXPECT_EQ(TCounted::Live, 6);
  // Once ownership is off, the values are collected first and then deleted by hand, because Clear
  // no longer frees them.
  map.SetOwnsValues(false);
  std::vector<TCounted*> values;
  listed.clear();
  map.Keys(listed);
  for (int k : listed) values.push_back(map.Get(k));
  map.Clear();
  EXPECT_EQ(TCounted::Live, 6);  // no longer owned: Clear leaves them alive
  for (TCounted* v : values) delete v;
}
