#include "uCallStore.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kAsciiFlag = 0x80000000u;
constexpr std::size_t kMaxPooledText = 256 * 1024;

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

QString FromUtf8(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The folder part of a path with its trailing separator, "\" or "/" (both occur in stored paths).
std::size_t FolderLength(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? 0 : cut + 1;
}
}  // namespace

TCallStore::TCallStore() {
  Intern(std::string_view());
  Pool(std::string_view());
}

uint32_t TCallStore::Intern(std::string_view utf8) {
  auto it = FNameIndex.find(utf8);
  if (it != FNameIndex.end()) return it->second;
  const auto index = static_cast<uint32_t>(FNames.size());
  FNames.emplace_back(FromUtf8(utf8));
  FNameUtf8.emplace_back(utf8);
  FNameIndex.emplace(std::string(utf8), index);
  return index;
}

uint32_t TCallStore::Pool(std::string_view utf8) {
  if (utf8.empty() && FPoolEnd != 0) return 0;
  // No list cell or export shows more than a fraction of this; a longer text (not a real partner
  // id or path) is cut at a character boundary rather than growing the pool without end.
  std::size_t size = std::min(utf8.size(), kMaxPooledText);
  while (size > 0 && size < utf8.size() && (static_cast<unsigned char>(utf8[size]) & 0xC0) == 0x80) --size;
  const std::size_t need = sizeof(uint32_t) + size;
  // A text stays inside one block: it goes to the next block when the current one has no room.
  constexpr std::size_t block = decltype(FPool)::BlockSize;
  std::size_t at = FPoolEnd;
  if (at % block + need > block) at += block - at % block;
  if (at + need > UINT32_MAX) return 0;  // offsets used up (4 GB of texts): shown empty
  FPool.Reserve(at);
  const uint32_t head = static_cast<uint32_t>(size) | (IsAscii(utf8.substr(0, size)) ? kAsciiFlag : 0);
  char* p = FPool.At(at);
  std::memcpy(p, &head, sizeof head);
  if (size) std::memcpy(p + sizeof head, utf8.data(), size);
  FPoolEnd = at + need;
  FPoolBytes += need;
  return static_cast<uint32_t>(at);
}

void TCallStore::Add(const TCallRowRef& r) {
  TCallRow row;
  row.createdate = r.createdate;
  row.callstartdate = r.callstartdate;
  row.callenddate = r.callenddate;
  row.callduration = r.callduration;
  row.isupload = r.isupload;
  row.user = Intern(r.username);
  row.skype = Intern(r.skypeid);
  row.partner = Pool(r.partnerskypeid);
  const std::size_t folder = FolderLength(r.recordfilename);
  row.recordDir = Intern(r.recordfilename.substr(0, folder));
  row.recordName = Pool(r.recordfilename.substr(folder));
  FRows.emplace_back(row);
}

void TCallStore::Add(const tCallModel& c) {
  const QByteArray user = c.username.toUtf8(), skype = c.skypeid.toUtf8(), partner = c.partnerskypeid.toUtf8(),
                   file = c.recordfilename.toUtf8();
  TCallRowRef r;
  r.username = std::string_view(user.constData(), static_cast<std::size_t>(user.size()));
  r.skypeid = std::string_view(skype.constData(), static_cast<std::size_t>(skype.size()));
  r.partnerskypeid = std::string_view(partner.constData(), static_cast<std::size_t>(partner.size()));
  r.recordfilename = std::string_view(file.constData(), static_cast<std::size_t>(file.size()));
  r.createdate = c.createdate;
  r.callstartdate = c.callstartdate;
  r.callenddate = c.callenddate;
  r.isupload = c.isupload;
  r.callduration = c.callduration;
  Add(r);
}

void TCallStore::Shrink() {
  // Rows and texts stay where they are (the window may be reading them); blocks are touched only
  // as far as they were written, so their spare end costs no resident memory.
  std::unordered_map<std::string, uint32_t, THash, std::equal_to<>>().swap(FNameIndex);
}

std::string_view TCallStore::TextUtf8(uint32_t offset) const {
  const char* p = PoolAt(offset);
  uint32_t head;
  std::memcpy(&head, p, sizeof head);
  return std::string_view(p + sizeof head, head & ~kAsciiFlag);
}

bool TCallStore::TextAscii(uint32_t offset) const {
  uint32_t head;
  std::memcpy(&head, PoolAt(offset), sizeof head);
  return (head & kAsciiFlag) != 0;
}

QString TCallStore::Text(uint32_t offset) const {
  const std::string_view s = TextUtf8(offset);
  return TextAscii(offset) ? QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())) : FromUtf8(s);
}

QString TCallStore::RecordFileName(std::size_t i) const {
  const TCallRow& r = FRows[i];
  if (r.recordDir == 0) return Text(r.recordName);
  return FNames[r.recordDir] + Text(r.recordName);
}

tCallModel TCallStore::Model(std::size_t i) const {
  const TCallRow& r = FRows[i];
  tCallModel c;
  c.username = FNames[r.user];
  c.skypeid = FNames[r.skype];
  c.partnerskypeid = Text(r.partner);
  c.createdate = r.createdate;
  c.callstartdate = r.callstartdate;
  c.callenddate = r.callenddate;
  c.isupload = r.isupload;
  c.callduration = r.callduration;
  c.recordfilename = RecordFileName(i);
  return c;
}

std::size_t TCallStore::MemoryBytes() const {
  std::size_t n = FRows.size() * sizeof(TCallRow) + FPoolBytes;
  for (std::size_t i = 0; i < FNames.size(); ++i)
    n += sizeof(QString) + static_cast<std::size_t>(FNames[i].capacity()) * 2 + sizeof(std::string) +
         FNameUtf8[i].capacity();
  return n;
}
