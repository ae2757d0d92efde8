#pragma once
// The rows of a call list in a compact form: a million calls of the history must fit in a few
// dozen megabytes. A row keeps its dates and numbers in place, agent names, Skype ids and recording
// folders as indexes into one shared table, and the partner and the recording's file name as
// offsets into one text pool. Built once (on a loader thread), then only read; the order a list
// shows lives in the model (TCallListModel), so a store can be shared with an export.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "uDataModule.h"

struct TCallRow {
  double createdate = 0;
  double callstartdate = 0;
  double callenddate = 0;
  int32_t callduration = 0;
  int32_t isupload = 0;
  uint32_t user = 0;        // TCallStore::Name
  uint32_t skype = 0;       // TCallStore::Name
  uint32_t recordDir = 0;   // TCallStore::Name: the folder with its trailing separator
  uint32_t partner = 0;     // TCallStore::Text
  uint32_t recordName = 0;  // TCallStore::Text: the file name after the folder
};

class TCallStore {
 public:
  TCallStore();

  void Add(const TCallRowRef& r);
  void Add(const tCallModel& c);
  // Gives back the spare capacity of a finished load.
  void Shrink();

  std::size_t Size() const { return FRows.size(); }
  const TCallRow& Row(std::size_t i) const { return FRows[i]; }

  // Shared texts (index 0 is the empty text).
  std::size_t NameCount() const { return FNames.size(); }
  const QString& Name(uint32_t index) const { return FNames[index]; }
  std::string_view NameUtf8(uint32_t index) const { return FNameUtf8[index]; }
  // Pooled texts (offset 0 is the empty text); Ascii tells that the UTF-8 bytes are the code-page bytes.
  QString Text(uint32_t offset) const;
  std::string_view TextUtf8(uint32_t offset) const;
  bool TextAscii(uint32_t offset) const;

  QString RecordFileName(std::size_t i) const;
  tCallModel Model(std::size_t i) const;  // callid stays empty, as the list reads leave it

  // Bytes held (rows, pool and shared texts), for the benchmarks.
  std::size_t MemoryBytes() const;

 private:
  uint32_t Intern(std::string_view utf8);
  uint32_t Pool(std::string_view utf8);

  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<TCallRow> FRows;
  std::vector<char> FPool;
  std::vector<QString> FNames;
  std::vector<std::string> FNameUtf8;
  std::unordered_map<std::string, uint32_t, THash, std::equal_to<>> FNameIndex;
};
