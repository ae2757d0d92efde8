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
  FreeSlots(spare_, capacity_);
  FreeSlots(slots_, capacity_);
}

void TMyQueue::SetCapacity(int32_t n) {
  if (n <= capacity_) return;
  const int32_t size = (n + PageSlots - 1) / PageSlots * PageSlots;
  void** slots = AllocSlots(size);
  FreeSlots(spare_, capacity_);
  spare_ = nullptr;
  if (slots_) std::memcpy(slots, slots_, static_cast<std::size_t>(capacity_) * sizeof(void*));
  FreeSlots(slots_, capacity_);
  slots_ = slots;
  capacity_ = size;
  if (capacity_ >= 2 * PageSlots) spare_ = AllocSlots(capacity_);
}

void TMyQueue::Push(void* item) {
  slots_[tail_] = item;
  ++tail_;
  if (tail_ >= capacity_) SetCapacity(capacity_ + PageSlots);
}

void* TMyQueue::Pop() {
  if (head_ == tail_) return nullptr;
  void* item = slots_[head_];
  ++head_;
  if (head_ >= CompactAt) {
    ZeroSlots(spare_, capacity_);
    std::memcpy(spare_, slots_ + CompactAt, static_cast<std::size_t>(capacity_ - CompactAt) * sizeof(void*));
    std::swap(slots_, spare_);
    head_ = 0;
    tail_ -= CompactAt;
  }
  return item;
}
