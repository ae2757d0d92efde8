#include "uSortUnit.h"

#include "uCallStore.h"
#include "uCodePage.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

bool SortAscending = false;

namespace {
// Byte order, shorter first on a common beginning: what comparing the code-page texts gives.
int CompareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string_view View(const QByteArray& b) {
  return std::string_view(b.constData(), static_cast<std::size_t>(b.size()));
}

// The code-page bytes of pooled texts: ASCII texts are their own bytes, the rest are converted once.
class TPoolKeys {
 public:
  explicit TPoolKeys(const TCallStore& s) : FStore(s) {}
  std::string_view Key(uint32_t offset) {
    if (FStore.TextAscii(offset)) return FStore.TextUtf8(offset);
    auto it = FConverted.find(offset);
    if (it == FConverted.end()) it = FConverted.emplace(offset, ToAnsi(FStore.Text(offset))).first;
    return View(it->second);
  }

 private:
  const TCallStore& FStore;
  std::unordered_map<uint32_t, QByteArray> FConverted;
};

// Order-keeping maps to unsigned numbers, so that one integer sort does the work.
uint32_t KeyOf(int32_t v) {
  return static_cast<uint32_t>(v) ^ 0x80000000u;
}
uint64_t KeyOf(double v) {
  uint64_t bits;
  v = v == 0 ? 0.0 : v;  // -0 and +0 are the same time
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
}

void SortBy32(std::vector<uint32_t>& order, bool ascending, const std::function<uint32_t(uint32_t)>& key) {
  std::vector<uint64_t> keyed(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const uint32_t k = key(order[i]);
    keyed[i] = static_cast<uint64_t>(ascending ? k : ~k) << 32 | order[i];
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(keyed[i]);
}

struct TKeyed {
  uint64_t key;
  uint32_t index;
};

void SortTimes(const TCallStore& s, std::vector<uint32_t>& order, bool ascending, bool start) {
  std::vector<TKeyed> keyed(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TCallRow& r = s.Row(order[i]);
    // Stored times are whole seconds, so keys in time order never split two calls the millisecond
    // tolerance would call equal the wrong way round.
    const uint64_t k = KeyOf(start ? r.callstartdate : r.callenddate);
    keyed[i] = {ascending ? k : ~k, order[i]};
  }
  std::sort(keyed.begin(), keyed.end(), [](const TKeyed& a, const TKeyed& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].index;
}

// A text to sort by, as up to two pieces of code-page bytes that follow each other.
struct TPieces {
  std::string_view first, second;
};

// One row's place in a text sort: a group decided before the text, then 16 bytes of the text from
// the current depth on (big-endian, zero-padded), then how many bytes were left there (capped at
// 17: more than fit). Byte order with the shorter text first on a common beginning is exactly the
// order of these keys; rows still equal with more bytes left are compared again 16 bytes further on.
struct TTextKey {
  uint64_t hi, lo;
  uint32_t group, rest, index;
};

template <class PiecesOf>
void FillKey(TTextKey& k, std::size_t depth, const PiecesOf& piecesOf) {
  const TPieces p = piecesOf(k.index);
  const std::size_t total = p.first.size() + p.second.size(), from = depth * 16;
  unsigned char b[16] = {};
  for (std::size_t i = 0; i < 16 && from + i < total; ++i) {
    const std::size_t at = from + i;
    b[i] = static_cast<unsigned char>(at < p.first.size() ? p.first[at] : p.second[at - p.first.size()]);
  }
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = hi << 8 | b[i], lo = lo << 8 | b[i + 8];
  k.hi = hi;
  k.lo = lo;
  k.rest = static_cast<uint32_t>(std::min<std::size_t>(total > from ? total - from : 0, 17));
}

bool KeyLess(const TTextKey& a, const TTextKey& b) {
  if (a.group != b.group) return a.group < b.group;
  if (a.hi != b.hi) return a.hi < b.hi;
  if (a.lo != b.lo) return a.lo < b.lo;
  return a.rest < b.rest;
}

bool KeyEqual(const TTextKey& a, const TTextKey& b) {
  return a.group == b.group && a.hi == b.hi && a.lo == b.lo && a.rest == b.rest;
}

// Sorts `order` by group, then by the text's bytes: 16 bytes at a time, going deeper only for the
// rows that are still equal, so each text is read a few times at most.
template <class PiecesOf, class GroupOf>
void SortTexts(std::vector<uint32_t>& order, bool ascending, const PiecesOf& piecesOf, const GroupOf& groupOf) {
  std::vector<TTextKey> keys(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    keys[i].index = order[i];
    keys[i].group = groupOf(order[i]);
    FillKey(keys[i], 0, piecesOf);
  }
  auto sortRange = [&](std::size_t b, std::size_t e) {
    if (ascending)
      std::sort(keys.begin() + b, keys.begin() + e, KeyLess);
    else
      std::sort(keys.begin() + b, keys.begin() + e, [](const TTextKey& x, const TTextKey& y) { return KeyLess(y, x); });
  };
  sortRange(0, keys.size());
  struct TRun {
    std::size_t begin, end, depth;
  };
  std::vector<TRun> runs{{0, keys.size(), 0}};
  while (!runs.empty()) {
    const TRun run = runs.back();
    runs.pop_back();
    for (std::size_t i = run.begin; i < run.end;) {
      std::size_t j = i + 1;
      while (j < run.end && KeyEqual(keys[i], keys[j])) ++j;
      // Equal so far with more bytes to come: the next 16 bytes decide.
      if (j - i > 1 && keys[i].rest > 16) {
        for (std::size_t k = i; k < j; ++k) FillKey(keys[k], run.depth + 1, piecesOf);
        sortRange(i, j);
        runs.push_back({i, j, run.depth + 1});
      }
      i = j;
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keys[i].index;
}

void SortPartners(const TCallStore& s, std::vector<uint32_t>& order, bool ascending) {
  TPoolKeys pool(s);
  SortTexts(
      order, ascending, [&](uint32_t i) { return TPieces{pool.Key(s.Row(i).partner), {}}; },
      [](uint32_t) { return 0u; });
}

// Recording files are stored as a shared folder and a pooled name, and compare as the joined path.
// Used folders are sorted once; a folder that no other one begins with (a root) ranks all paths
// below it, since two roots differ before either ends. Below a root the rest of the folder and
// the name are compared as bytes.
void SortRecordFiles(const TCallStore& s, std::vector<uint32_t>& order, bool ascending) {
  std::vector<QByteArray> folderKey(s.NameCount());
  std::vector<char> used(s.NameCount(), 0);
  bool bareNames = false;  // a path without any folder, which the empty folder would begin
  for (uint32_t i : order) {
    const TCallRow& r = s.Row(i);
    used[r.recordDir] = 1;
    if (r.recordDir == 0 && !s.TextUtf8(r.recordName).empty()) bareNames = true;
  }
  // Otherwise rows without a folder have empty paths: before all others, in group 0.
  if (!bareNames) used[0] = 0;
  std::vector<uint32_t> folders;
  for (uint32_t f = 0; f < used.size(); ++f)
    if (used[f]) folders.push_back(f), folderKey[f] = ToAnsi(s.Name(f));
  std::sort(folders.begin(), folders.end(),
            [&](uint32_t a, uint32_t b) { return CompareBytes(View(folderKey[a]), View(folderKey[b])) < 0; });
  // In byte order the folders a root begins follow it directly.
  std::vector<uint32_t> rootRank(s.NameCount(), 0);
  std::vector<std::string_view> belowRoot(s.NameCount());
  std::string_view root;
  uint32_t rank = 0;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const std::string_view key = View(folderKey[folders[i]]);
    if (i == 0 || !key.starts_with(root)) root = key, ++rank;
    rootRank[folders[i]] = rank;
    belowRoot[folders[i]] = key.substr(root.size());
  }
  TPoolKeys pool(s);
  SortTexts(
      order, ascending,
      [&](uint32_t i) {
        const TCallRow& r = s.Row(i);
        return TPieces{belowRoot[r.recordDir], pool.Key(r.recordName)};
      },
      [&](uint32_t i) { return rootRank[s.Row(i).recordDir]; });
}
}  // namespace

int CompareCallText(const QString& a, const QString& b) {
  return CompareBytes(View(ToAnsi(a)), View(ToAnsi(b)));
}

int CompareCallTime(double a, double b) {
  constexpr double kMillisecond = 1.0 / 86400000.0;
  if (std::abs(a - b) < kMillisecond) return 0;
  return a < b ? -1 : 1;
}

int CompareCalls(const tCallModel* a, const tCallModel* b, int column, bool ascending) {
  if (!a || !b) return 0;
  int r = 0;
  switch (column) {
    case 0: r = CompareCallText(a->username, b->username); break;
    case 1: r = CompareCallText(a->partnerskypeid, b->partnerskypeid); break;
    case 2: r = CompareCallTime(a->callstartdate, b->callstartdate); break;
    case 3: r = CompareCallTime(a->callenddate, b->callenddate); break;
    // The sign of the difference: a plain subtraction overflows for far-apart values.
    case 4: r = (a->callduration > b->callduration) - (a->callduration < b->callduration); break;
    case 5: r = CompareCallText(a->recordfilename, b->recordfilename); break;
    default: return 0;
  }
  return ascending ? r : -r;
}

bool SortCallOrder(const TCallStore& s, std::vector<uint32_t>& order, int column, bool ascending) {
  switch (column) {
    case 0: {
      // Agent names are few: each distinct one is ranked once by its code-page bytes.
      std::vector<QByteArray> key(s.NameCount());
      std::vector<uint32_t> users;
      std::vector<char> used(s.NameCount(), 0);
      for (uint32_t i : order) used[s.Row(i).user] = 1;
      for (uint32_t u = 0; u < used.size(); ++u)
        if (used[u]) users.push_back(u), key[u] = ToAnsi(s.Name(u));
      std::sort(users.begin(), users.end(),
                [&](uint32_t a, uint32_t b) { return CompareBytes(View(key[a]), View(key[b])) < 0; });
      std::vector<uint32_t> rank(s.NameCount(), 0);
      // Names with the same bytes (two texts the code page cannot tell apart) share a rank.
      for (std::size_t i = 0; i < users.size(); ++i)
        rank[users[i]] = i > 0 && key[users[i]] == key[users[i - 1]] ? rank[users[i - 1]] : static_cast<uint32_t>(i);
      SortBy32(order, ascending, [&](uint32_t i) { return rank[s.Row(i).user]; });
      return true;
    }
    case 1: SortPartners(s, order, ascending); return true;
    case 2: SortTimes(s, order, ascending, true); return true;
    case 3: SortTimes(s, order, ascending, false); return true;
    case 4: SortBy32(order, ascending, [&](uint32_t i) { return KeyOf(s.Row(i).callduration); }); return true;
    case 5: SortRecordFiles(s, order, ascending); return true;
    default: return false;
  }
}
