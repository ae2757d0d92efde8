#pragma once
// Sorting of the call lists by a clicked column. Text keys compare as code-page (GBK) bytes, case
// counting; time keys are equal when less than a millisecond apart; the talk time compares as a
// number. One direction flag serves both lists for the life of the process: the caller inverts it
// after every sort, so the first click sorts descending, the next (anywhere) ascending.
#include <QString>

#include <cstdint>
#include <vector>

#include "uDataModule.h"

class TCallStore;

// false at start; never reset.
extern bool SortAscending;

// The comparisons of two calls, by column 0..5 (user, partner, start, end, talk time, recording
// file); the sign is turned round when `ascending` is false. 0 for a missing call or another column.
int CompareCallText(const QString& a, const QString& b);
int CompareCallTime(double a, double b);
int CompareCalls(const tCallModel* a, const tCallModel* b, int column, bool ascending);

// Sorts `order` (indexes into the store) by the column's comparison. False, leaving `order` as it
// was, for a column outside 0..5. Rows that compare equal end in no defined order.
bool SortCallOrder(const TCallStore& store, std::vector<uint32_t>& order, int column, bool ascending);
