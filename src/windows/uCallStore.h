#pragma once
// The rows of a call list in a compact form: a million calls of the history must fit in a few
// dozen megabytes. A row keeps its dates and numbers in place, agent names, Skype ids and recording
// folders as indexes into one shared table, and the partner and the recording's file name as
// offsets into one text pool. Built on a loader thread while the window already shows the rows
// read so far: memory once written never moves (rows, pool and shared texts grow by new blocks), so
// rows handed to other threads stay valid while the loader adds more. The order a list shows lives
// in the model (TCallListModel), so a store can be shared with an export.
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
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

// A growing array whose elements never move: fixed-size blocks, found through a directory of
// pages of block pointers, both made when first needed and never moved, so a spare end costs at
// most one block. One thread adds; others may read every element added before it told them so
// (through a queued call or a join), while it goes on adding.
template <class T, std::size_t Block>
class TStableArray {
  static constexpr std::size_t kPage = 4096;  // block pointers per directory page
  static constexpr std::size_t kPages = 64;

 public:
  static constexpr std::size_t BlockSize = Block;
  static constexpr std::size_t MaxSize = kPages * kPage * Block;

  TStableArray() = default;
  TStableArray(const TStableArray&) = delete;
  TStableArray& operator=(const TStableArray&) = delete;
  ~TStableArray() {
    for (std::size_t i = 0; i < FSize; ++i) std::destroy_at(At(i));
    for (T** page : FPages) {
      if (!page) continue;
      for (std::size_t b = 0; b < kPage; ++b)
        if (page[b]) std::allocator<T>().deallocate(page[b], Block);
      delete[] page;
    }
  }

  std::size_t size() const { return FSize; }
  T& operator[](std::size_t i) { return *At(i); }
  const T& operator[](std::size_t i) const { return *const_cast<TStableArray*>(this)->At(i); }
  // Element `i` of a block that has been made (by Reserve or emplace_back).
  T* At(std::size_t i) {
    const std::size_t b = i / Block;
    return FPages[b / kPage][b % kPage] + i % Block;
  }

  // Makes the block of `index` (its memory is touched only where written).
  void Reserve(std::size_t index) {
    if (index >= MaxSize) throw std::length_error("call list too long");
    const std::size_t b = index / Block;
    T**& page = FPages[b / kPage];
    if (!page) page = new T*[kPage]();
    if (!page[b % kPage]) page[b % kPage] = std::allocator<T>().allocate(Block);
  }
  template <class... A>
  void emplace_back(A&&... args) {
    Reserve(FSize);
    std::construct_at(At(FSize), std::forward<A>(args)...);
    ++FSize;
  }

 private:
  std::array<T**, kPages> FPages{};
  std::size_t FSize = 0;
};

class TCallStore {
 public:
  TCallStore();
  TCallStore(const TCallStore&) = delete;
  TCallStore& operator=(const TCallStore&) = delete;

  void Add(const TCallRowRef& r);
  void Add(const tCallModel& c);
  // Drops what only adding needs (the name look-up) once a load has finished.
  void Shrink();

  // Rows added so far: for the adding thread, or once the store is complete. Another thread reading
  // while rows are still added goes by the count it was told.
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
  // A pooled text is a 4-byte head (length, ASCII flag) and its bytes, never split across two pool
  // blocks; FPoolEnd is the offset where the next one goes.
  const char* PoolAt(uint32_t offset) const { return &FPool[offset]; }

  TStableArray<TCallRow, 4096> FRows;
  TStableArray<char, 1 << 20> FPool;
  std::size_t FPoolEnd = 0;
  std::size_t FPoolBytes = 0;
  TStableArray<QString, 256> FNames;
  TStableArray<std::string, 256> FNameUtf8;
  std::unordered_map<std::string, uint32_t, THash, std::equal_to<>> FNameIndex;
};
