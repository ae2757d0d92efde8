#pragma once
// The program's one clock. "Now" is an OLE date-time: days since 1899-12-30, local time, the time of
// day as the fraction. Everything that stamps a time asks here, so a test that sets the clock sees
// one "now" and one "today" everywhere: the sessions' stamps, the stored calls and the lists.
#include <functional>

// 1970-01-01 as an OLE date.
inline constexpr double kOleUnixEpoch = 25569.0;

class TAppClock {
 public:
  // Local time now; the test clock's time while one is set.
  static double Now();
  // The system's local time now, whatever is set.
  static double SystemNow();
  // Makes `now` the clock (tests); an empty function brings the system's back. Any thread.
  static void Set(std::function<double()> now);
};

// Local time now as an OLE date-time (TAppClock::Now).
double NowOleDate();
