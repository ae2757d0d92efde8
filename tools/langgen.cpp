// langgen: builds the binary language tables from resources/lang/strings.txt.
//
//   langgen <strings.txt> <output folder>
//
// Writes <folder>/LANG_CZ, <folder>/LANG_EN, <folder>/lang_tables.cpp (both tables as byte
// arrays for the storage library) and <folder>/uLangStrings.h (a named constant per index, so the
// code says lsServerStartFailed instead of 13). A table is:
//   "TQLG", code "en" (length byte + chars, zero-filled to 8), total size, highest index,
//   index table offset (28), text block offset, one int32 per index (text offset, -3 or -2),
//   then the zero-terminated UTF-8 texts, each distinct text stored once.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kNoEntry = -3;    // index never defined
constexpr int32_t kEmptySlot = -2;  // index defined, left without text
constexpr int kMaxIndex = 255;

struct Line {
  std::string name;                   // the constant in uLangStrings.h
  std::optional<std::string> cz, en;  // no value: empty slot
};

bool ValidName(const std::string& s) {
  if (s.size() < 3 || s.compare(0, 2, "ls") != 0) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "langgen: " << what << "\n";
  std::exit(1);
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;  // continuation bytes
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
    } else if (c >= 0x80) {
      return false;
    }
    if (n >= s.size() - i) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

std::map<int, Line> ReadSource(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::map<int, Line> lines;
  std::set<std::string> names;
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    const std::string where = path + ":" + std::to_string(lineNo) + ": ";
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (raw.empty() || raw[0] == '#') continue;
    if (!ValidUtf8(raw)) Fail(where + "not UTF-8");
    std::vector<std::string> cols;
    std::stringstream ss(raw);
    for (std::string col; std::getline(ss, col, '\t');) cols.push_back(col);
    if (raw.back() == '\t') cols.push_back("");
    if (cols.size() > 3) Fail(where + "more than three columns");
    // "13 lsServerStartFailed": the index, one blank, the name.
    const size_t blank = cols[0].find(' ');
    const std::string number = cols[0].substr(0, blank);
    const std::string name = blank == std::string::npos ? std::string() : cols[0].substr(blank + 1);
    int index = -1;
    try {
      size_t used = 0;
      index = std::stoi(number, &used);
      if (used != number.size()) index = -1;
    } catch (const std::exception&) {
    }
    if (index < 0 || index > kMaxIndex) Fail(where + "bad index '" + number + "'");
    if (lines.count(index)) Fail(where + "index " + std::to_string(index) + " given twice");
    if (!ValidName(name)) Fail(where + "index " + number + " needs a name like lsSomething, not '" + name + "'");
    if (!names.insert(name).second) Fail(where + "name " + name + " given twice");
    Line l;
    l.name = name;
    if (cols.size() > 1 && !cols[1].empty()) l.cz = l.en = cols[1];
    if (cols.size() > 2) {
      if (!l.cz) Fail(where + "LANG_EN text for an empty slot");
      l.en = cols[2];
    }
    lines[index] = l;
  }
  if (lines.empty()) Fail(path + ": no texts");
  return lines;
}

void PutInt(std::vector<unsigned char>& out, size_t at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<unsigned char>(u >> (8 * k));
}

std::vector<unsigned char> BuildTable(const std::map<int, Line>& lines, bool en) {
  const int highest = lines.rbegin()->first;
  const size_t indexOffset = 28;
  const size_t textOffset = indexOffset + 4 * size_t(highest + 1);
  std::vector<unsigned char> out(textOffset, 0);
  const char magic[] = "TQLG";
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(magic[k]);
  out[4] = 2;  // both tables carry the code "en"
  out[5] = 'e';
  out[6] = 'n';
  PutInt(out, 16, highest);
  PutInt(out, 20, static_cast<int32_t>(indexOffset));
  PutInt(out, 24, static_cast<int32_t>(textOffset));

  std::map<std::string, int32_t> stored;  // text -> offset in the text block
  for (int i = 0; i <= highest; ++i) {
    int32_t entry = kNoEntry;
    auto it = lines.find(i);
    if (it != lines.end()) {
      const auto& text = en ? it->second.en : it->second.cz;
      if (!text) {
        entry = kEmptySlot;
      } else {
        auto [pos, added] = stored.try_emplace(*text, static_cast<int32_t>(out.size() - textOffset));
        if (added) {
          out.insert(out.end(), text->begin(), text->end());
          out.push_back(0);
        }
        entry = pos->second;
      }
    }
    PutInt(out, indexOffset + 4 * size_t(i), entry);
  }
  PutInt(out, 12, static_cast<int32_t>(out.size()));
  return out;
}

// Writes only when the content differs, so an unchanged table does not trigger rebuilds.
void WriteFile(const std::string& path, const std::string& data) {
  {
    std::ifstream old(path, std::ios::binary);
    if (old) {
      std::stringstream ss;
      ss << old.rdbuf();
      if (ss.str() == data) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out.flush()) Fail("cannot write " + path);
}

std::string AsArray(const std::string& name, const std::vector<unsigned char>& bytes) {
  std::string s = "const unsigned char " + name + "[" + std::to_string(bytes.size()) + "] = {";
  char hex[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) s += "\n   ";
    std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
    s += hex;
  }
  return s + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: langgen <strings.txt> <output folder>");
  const auto lines = ReadSource(argv[1]);
  const std::string dir = argv[2];
  const auto cz = BuildTable(lines, false);
  const auto en = BuildTable(lines, true);
  WriteFile(dir + "/LANG_CZ", std::string(cz.begin(), cz.end()));
  WriteFile(dir + "/LANG_EN", std::string(en.begin(), en.end()));

  std::string cpp =
      "// Generated by tools/langgen from resources/lang/strings.txt. Do not edit.\n"
      "#include \"uLanguageManager.h\"\n\nnamespace {\n";
  cpp += AsArray("kLangCz", cz) + AsArray("kLangEn", en);
  cpp +=
      "}  // namespace\n\n"
      "const TLangResource ZelkLangResources[] = {\n"
      "    {\"LANG_CZ\", kLangCz, sizeof kLangCz},\n"
      "    {\"LANG_EN\", kLangEn, sizeof kLangEn},\n"
      "};\n"
      "const std::size_t ZelkLangResourceCount = 2;\n";
  WriteFile(dir + "/lang_tables.cpp", cpp);

  std::string h =
      "#pragma once\n"
      "// Generated by tools/langgen from resources/lang/strings.txt. Do not edit.\n"
      "// The language strings by name, for tLanguageManager::GetText.\n\n"
      "enum TLangString : int {\n";
  for (const auto& [index, line] : lines) h += "  " + line.name + " = " + std::to_string(index) + ",\n";
  h += "};\n";
  WriteFile(dir + "/uLangStrings.h", h);
  return 0;
}
