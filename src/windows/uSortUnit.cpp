#include "uSortUnit.h"

#include "uCallStore.h"
#include "uCodePage.h"

#include <algorithm>
#include <cstring>
#include <deque>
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

// a1+a2 against b1+b2 without joining them.
int CompareJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  std::size_t i = 0;
  const std::size_t na = a1.size() + a2.size(), nb = b1.size() + b2.size();
  for (; i < na && i < nb; ++i) {
    const auto x = static_cast<unsigned char>(i < a1.size() ? a1[i] : a2[i - a1.size()]);
    const auto y = static_cast<unsigned char>(i < b1.size() ? b1[i] : b2[i - b1.size()]);
    if (x != y) return x < y ? -1 : 1;
  }
  return na < nb ? -1 : na > nb ? 1 : 0;
}

std::string_view View(const QByteArray& b) {
  return std::string_view(b.constData(), static_cast<std::size_t>(b.size()));
}

// The code-page bytes of pooled texts: ASCII texts are their own bytes, the rest are converted once.
class TPoolKeys {
 public:
  explicit TPoolKeys(const TCallStore& s) : s_(s) {}
  std::string_view Key(uint32_t offset) {
    if (s_.TextAscii(offset)) return s_.TextUtf8(offset);
    auto it = converted_.find(offset);
    if (it == converted_.end()) it = converted_.emplace(offset, ToAnsi(s_.Text(offset))).first;
    return View(it->second);
  }

 private:
  const TCallStore& s_;
  std::unordered_map<uint32_t, QByteArray> converted_;
};

uint64_t Prefix(std::string_view s) {
  uint64_t p = 0;
  for (std::size_t i = 0; i < 8; ++i) p = p << 8 | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return p;
}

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

void SortPartners(const TCallStore& s, std::vector<uint32_t>& order, bool ascending) {
  TPoolKeys pool(s);
  std::vector<std::string_view> keys(s.Size());
  std::vector<TKeyed> keyed(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string_view k = pool.Key(s.Row(order[i]).partner);
    keys[order[i]] = k;
    keyed[i] = {Prefix(k), order[i]};
  }
  auto less = [&](const TKeyed& a, const TKeyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return CompareBytes(keys[a.index], keys[b.index]) < 0;
  };
  if (ascending)
    std::sort(keyed.begin(), keyed.end(), less);
  else
    std::sort(keyed.begin(), keyed.end(), [&](const TKeyed& a, const TKeyed& b) { return less(b, a); });
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].index;
}

// Recording files are stored as a shared folder and a pooled name. Folders are ranked once; the
// rank alone decides between two folders unless one is the beginning of another, where the joined
// texts are compared.
void SortRecordFiles(const TCallStore& s, std::vector<uint32_t>& order, bool ascending) {
  std::vector<QByteArray> folderKey(s.NameCount());
  std::vector<char> used(s.NameCount(), 0);
  for (uint32_t i : order) used[s.Row(i).recordDir] = 1;
  std::vector<uint32_t> folders;
  for (uint32_t f = 0; f < used.size(); ++f)
    if (used[f]) folders.push_back(f), folderKey[f] = ToAnsi(s.Name(f));
  std::sort(folders.begin(), folders.end(),
            [&](uint32_t a, uint32_t b) { return CompareBytes(View(folderKey[a]), View(folderKey[b])) < 0; });
  std::vector<uint32_t> rank(s.NameCount(), 0);
  std::vector<char> beginsAnother(s.NameCount(), 0);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    rank[folders[i]] = static_cast<uint32_t>(i);
    if (i + 1 < folders.size() && View(folderKey[folders[i + 1]]).starts_with(View(folderKey[folders[i]])))
      beginsAnother[folders[i]] = 1;
  }
  TPoolKeys pool(s);
  std::vector<std::string_view> names(s.Size());
  for (uint32_t i : order) names[i] = pool.Key(s.Row(i).recordName);
  auto cmp = [&](uint32_t a, uint32_t b) {
    const uint32_t fa = s.Row(a).recordDir, fb = s.Row(b).recordDir;
    if (fa == fb) return CompareBytes(names[a], names[b]);
    if (!beginsAnother[fa] && !beginsAnother[fb]) return rank[fa] < rank[fb] ? -1 : 1;
    return CompareJoined(View(folderKey[fa]), names[a], View(folderKey[fb]), names[b]);
  };
  if (ascending)
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return cmp(a, b) < 0; });
  else
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return cmp(b, a) < 0; });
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
