// Failed logins back off per account and address; per address alone only at a high rate.
#include <gtest/gtest.h>

#include "uClients.h"

using namespace std::chrono_literals;

TEST(LoginThrottle, AnAccountBacksOffFromOneAddressOnlyAndTheBackOffGrows) {
  TLoginThrottle t;
  const auto t0 = TLoginThrottle::TClock::time_point{} + 1000h;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(t.Allowed("alice", "10.0.0.1", t0 + i * 1s));
    t.Failed("alice", "10.0.0.1", 100, t0 + i * 1s);
  }
  EXPECT_TRUE(t.Allowed("alice", "10.0.0.1", t0 + 4s)) << "four failures are a typo, not an attack";
  t.Failed("alice", "10.0.0.1", 100, t0 + 4s);

  struct {
    const char* account;
    const char* address;
    std::chrono::seconds at;
    bool allowed;
  } after5[] = {
      {"alice", "10.0.0.1", 4s, false},  {"alice", "10.0.0.1", 8s, false},
      {"alice", "10.0.0.1", 9s, true},   // the first back-off: 5 s
      {"bob", "10.0.0.1", 5s, true},     // others behind the same address
      {"alice", "10.0.0.2", 5s, true},   // the same account from elsewhere
  };
  for (const auto& c : after5)
    EXPECT_EQ(t.Allowed(c.account, c.address, t0 + c.at), c.allowed) << c.account << " " << c.address << " " << c.at.count();

  // Another failure within the minute doubles the back-off, up to a minute.
  t.Failed("alice", "10.0.0.1", 100, t0 + 9s);
  EXPECT_FALSE(t.Allowed("alice", "10.0.0.1", t0 + 18s));
  EXPECT_TRUE(t.Allowed("alice", "10.0.0.1", t0 + 19s));
  auto at = t0 + 19s;
  for (std::chrono::seconds expected : {20s, 40s, 60s, 60s}) {
    t.Failed("alice", "10.0.0.1", 100, at);
    EXPECT_FALSE(t.Allowed("alice", "10.0.0.1", at + expected - 1s)) << expected.count();
    EXPECT_TRUE(t.Allowed("alice", "10.0.0.1", at + expected)) << expected.count();
    at += expected;
  }

  // A success ends it.
  t.Failed("alice", "10.0.0.1", 100, at);
  t.Succeeded("alice", "10.0.0.1");
  EXPECT_TRUE(t.Allowed("alice", "10.0.0.1", at + 1s));
}

TEST(LoginThrottle, AnAddressBacksOffOnlyAtItsLimit) {
  TLoginThrottle t;
  const auto t0 = TLoginThrottle::TClock::time_point{} + 1000h;
  // Ten accounts, one failure each: every one still allowed below the limit of 10.
  for (int i = 0; i < 9; ++i) t.Failed("user" + std::to_string(i), "10.0.0.9", 10, t0);
  EXPECT_TRUE(t.Allowed("someone", "10.0.0.9", t0 + 1s));
  t.Failed("user9", "10.0.0.9", 10, t0 + 1s);
  EXPECT_FALSE(t.Allowed("someone", "10.0.0.9", t0 + 2s));
  EXPECT_TRUE(t.Allowed("someone", "10.0.0.8", t0 + 2s));
  EXPECT_TRUE(t.Allowed("someone", "10.0.0.9", t0 + 1s + TLoginThrottle::MaxBackoff));
}
