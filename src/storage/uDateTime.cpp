/*
 * Converts between OLE dates, calendar fields and the text "yyyy-MM-dd hh:mm:ss" using integer day
 * arithmetic. DaysFromCivil and CivilFromDays map a Gregorian date to and from a day count whose
 * zero is 1970-01-01, and kOleUnixEpoch shifts that count to OLE days. Both text parsers end in
 * OleDateFromParts, and OleDateToText goes back through CivilFromDays.
 */
#include "uDateTime.h"

#include "uClock.h"

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Years are shifted to start in March so that a leap day comes last. Traced for 1970-01-01: y
// becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// z = 0 traces to era 4, doe 135080, yoe 369, doy 306 and mp 10, giving day 1, month 1 and year
// 369 + 1600 + 1 = 1970. January and February add one because they count with the previous
// March-based year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

double OleDateFromParts(int y, int mo, int d, int h, int mi, double s) {
  const double days = static_cast<double>(DaysFromCivil(y, mo, d)) + kOleUnixEpoch;
  const double frac = (h * 3600 + mi * 60 + s) / 86400.0;
  // OLE dates before 1899-12-30 keep the time as a positive fraction of a negative day.
  return days >= 0 ? days + frac : days - frac;
}

namespace {
// Reads digits at s[i..]; at most `max` of them, at least one.
bool Digits(const char* s, std::size_t n, std::size_t& i, int max, int& out) {
  int v = 0, k = 0;
  while (i < n && k < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0'), ++k;
  out = v;
  return k > 0;
}
}  // namespace

QString OleDateToText(double ole) {
  // Years 1 to 9999 only: anything else (a client's garbage, NaN) has no four-digit form.
  if (!std::isfinite(ole) || ole <= -693594.0 || ole >= 2958466.0) return QString();
  // Rounded to the millisecond, then the milliseconds dropped: 23:59:59.6 stays on its own day, as
  // the clients and the operator's lists have always shown it.
  double whole = std::trunc(ole);
  // The fraction is taken unsigned to match the positive time OleDateFromParts stores for negative
  // days. 0.9999999999 gives 86399999.99 ms, which rounds to 86400000; the next line carries that
  // into the following whole day, away from zero.
  long long ms = std::llround(std::fabs(ole - whole) * 86400000.0);
  if (ms >= 86400000) whole += ole < 0 ? -1 : 1, ms -= 86400000;
  const long long secs = ms / 1000;
  int y, m, d;
  CivilFromDays(static_cast<int64_t>(whole - kOleUnixEpoch), y, m, d);
  // Checked again because that carry can leave the year range.
  if (y < 1 || y > 9999) return QString();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02lld:%02lld:%02lld", y, m, d, secs / 3600, secs / 60 % 60,
                secs % 60);
  return QString::fromLatin1(buf);
}

double TextToOleDate(const char* s, std::size_t n) {
  // The stored form "yyyy-MM-dd hh:mm:ss" first: lists read three per row.
  if (n == 19 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':' && s[16] == ':') {
    int v[6];
    static constexpr int pos[6] = {0, 5, 8, 11, 14, 17};
    bool ok = true;
    for (int k = 0; k < 6; ++k) {
      const char* p = s + pos[k];
      // Unsigned subtraction makes any non-digit 10 or more, so one comparison rejects it.
      // "2024-03-05 14:07:09" gives v = {20, 3, 5, 14, 7, 9}, and c and d give the year's last two
      // digits, so y is 2024.
      const unsigned a = static_cast<unsigned>(p[0] - '0'), b = static_cast<unsigned>(p[1] - '0');
      ok &= a < 10 && b < 10;
      v[k] = static_cast<int>(a * 10 + b);
    }
    const unsigned c = static_cast<unsigned>(s[2] - '0'), d = static_cast<unsigned>(s[3] - '0');
    if (ok && c < 10 && d < 10) {
      const int y = v[0] * 100 + static_cast<int>(c * 10 + d);
      if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59) return 0;
      return OleDateFromParts(y, v[1], v[2], v[3], v[4], v[5]);
    }
  }
  // A fixed-width text with a non-digit falls through to this looser parse: one to four year
  // digits, then one separator used twice, then an optional time after a blank or 'T'. Any failure
  // gives 0.
  std::size_t i = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!Digits(s, n, i, 4, y) || i >= n) return 0;
  const char sep = s[i];
  if (sep != '-' && sep != '/' && sep != '.') return 0;
  ++i;
  if (!Digits(s, n, i, 2, mo) || i >= n || s[i++] != sep || !Digits(s, n, i, 2, d)) return 0;
  if (i < n && (s[i] == ' ' || s[i] == 'T')) {
    ++i;
    if (!Digits(s, n, i, 2, h) || i >= n || s[i++] != ':' || !Digits(s, n, i, 2, mi)) return 0;
    if (i < n && s[i] == ':') {
      ++i;
      if (!Digits(s, n, i, 2, sec)) return 0;
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return 0;
  return OleDateFromParts(y, mo, d, h, mi, sec);
}

double TextToOleDate(const QString& text) {
  const QByteArray b = text.trimmed().toLatin1();
  return TextToOleDate(b.constData(), static_cast<std::size_t>(b.size()));
}

