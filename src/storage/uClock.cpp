/*
 * Supplies the current local time as an OLE date-time and lets a test replace it. Now reads an
 * atomic flag so that, while no test clock is set, it goes straight to SystemNow. Set swaps the
 * shared function under the mutex, and Now copies the pointer under the lock and calls it outside.
 * A Set during that call therefore does not destroy the function in use.
 */
#include "uClock.h"

#include <QDate>
#include <QDateTime>

#include <atomic>
#include <memory>
#include <mutex>

namespace {
// The hot path (every heartbeat stamps a time) reads one flag while no test clock is set.
std::atomic<bool> g_set{false};
std::mutex g_lock;
std::shared_ptr<const std::function<double()>> g_clock;
}  // namespace

double TAppClock::SystemNow() {
  const QDateTime now = QDateTime::currentDateTime();
  // For 1970-01-02 at 12:00, the days are 25569 + 1 and the fraction 43200000 ms / 86400000 is
  // 0.5, giving 25570.5.
  const double days = kOleUnixEpoch + static_cast<double>(QDate(1970, 1, 1).daysTo(now.date()));
  return days + now.time().msecsSinceStartOfDay() / 1000.0 / 86400.0;
}

double TAppClock::Now() {
  if (!g_set.load(std::memory_order_acquire)) return SystemNow();
  std::shared_ptr<const std::function<double()>> clock;
  {
    std::lock_guard<std::mutex> g(g_lock);
    clock = g_clock;
  }
  return clock ? (*clock)() : SystemNow();
}

void TAppClock::Set(std::function<double()> now) {
  std::lock_guard<std::mutex> g(g_lock);
  g_clock = now ? std::make_shared<const std::function<double()>>(std::move(now)) : nullptr;
  g_set.store(g_clock != nullptr, std::memory_order_release);
}

double NowOleDate() {
  return TAppClock::Now();
}
