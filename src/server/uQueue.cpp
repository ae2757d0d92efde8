/*
 * Takes slot arrays straight from the system, so untouched pages read as zero and use no memory.
 * Push grows by one page when the tail reaches the end; Pop, once the head reaches CompactAt,
 * copies the live slots to the spare array's front and swaps the arrays.
 */
#include "uQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {
// Zero-filled, page-aligned arrays whose untouched pages stay unbacked.
void** AllocSlots(int32_t count) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(void*);
#ifdef _WIN32
  void* p = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#endif
  return static_cast<void**>(p);
}

void FreeSlots(void** slots, int32_t count) {
  if (!slots) return;
#ifdef _WIN32
  (void)count;
  VirtualFree(slots, 0, MEM_RELEASE);
#else
  munmap(slots, static_cast<std::size_t>(count) * sizeof(void*));
#endif
}

// Zero-fills an array; on Linux by handing the pages back, which also drops them from memory.
void ZeroSlots(void** slots, int32_t count) {
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(void*);
#if defined(__linux__)
  if (madvise(slots, bytes, MADV_DONTNEED) == 0) return;
#endif
  std::memset(slots, 0, bytes);
}
}  // namespace

TMyQueue::TMyQueue(int32_t capacity) {
  SetCapacity(std::max(capacity, MinCapacity));
}

TMyQueue::~TMyQueue() {
  FreeSlots(FSpare, FCapacity);
  FreeSlots(FSlots, FCapacity);
}

void TMyQueue::SetCapacity(int32_t n) {
  if (n <= FCapacity) return;
  // Rounds up to whole pages: a request for 5000 slots gives 5120. The old spare is freed first
  // and a new one of the new size made, so both arrays keep FCapacity slots.
  const int32_t size = (n + PageSlots - 1) / PageSlots * PageSlots;
  void** slots = AllocSlots(size);
  FreeSlots(FSpare, FCapacity);
  FSpare = nullptr;
  if (FSlots) std::memcpy(slots, FSlots, static_cast<std::size_t>(FCapacity) * sizeof(void*));
  FreeSlots(FSlots, FCapacity);
  FSlots = slots;
  FCapacity = size;
  if (FCapacity >= 2 * PageSlots) FSpare = AllocSlots(FCapacity);
}

void TMyQueue::Push(void* item) {
  FSlots[FTail] = item;
  ++FTail;
  // Growing right after the write keeps FTail below FCapacity, so the next Push always has a slot.
  if (FTail >= FCapacity) SetCapacity(FCapacity + PageSlots);
}

void* TMyQueue::Pop() {
  if (FHead == FTail) return nullptr;
  void* item = FSlots[FHead];
  ++FHead;
  if (FHead >= CompactAt) {
    // Example: with capacity 9216, head 8192 and tail 8500, the 1024 slots from 8192 move to the
    // front and the tail becomes 308.
    ZeroSlots(FSpare, FCapacity);
    std::memcpy(FSpare, FSlots + CompactAt, static_cast<std::size_t>(FCapacity - CompactAt) * sizeof(void*));
    std::swap(FSlots, FSpare);
    FHead = 0;
    FTail -= CompactAt;
  }
  return item;
}
