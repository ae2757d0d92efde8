#pragma once
// Date-times: OLE dates (days since 1899-12-30, the time as the fraction) and their stored text form
// "yyyy-MM-dd hh:mm:ss", converted without QDateTime on the hot paths. "Now" is the clock's (uClock.h).
#include <QString>

#include <cstddef>

// "yyyy-MM-dd hh:mm:ss", the milliseconds dropped; empty outside the years 1 to 9999 (and for NaN).
QString OleDateToText(double oleDate);
double TextToOleDate(const QString& text);  // 0 when the text is not a date-time
double TextToOleDate(const char* text, std::size_t size);
// The OLE date of a calendar date and time of day (no range check).
double OleDateFromParts(int year, int month, int day, int hour, int minute, double second);
