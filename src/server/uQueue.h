#pragma once
// TMyQueue: a first-in first-out list of untyped references with no lock of its own (the owning
// worker's lock guards it). Slot arrays are whole pages: capacities are multiples of 1024 slots, a
// queue starts at 4096 slots, grows by 1024 when its tail reaches the end, and every 8192 pops the
// live part is moved back to the front through the spare array.
//
// The arrays are taken straight from the system as zero pages, so the slots an idle session never
// touches cost no resident memory (thousands of sessions each hold two queues).
#include <cstddef>
#include <cstdint>

class TMyQueue {
 public:
  static constexpr int32_t PageSlots = 1024;
  static constexpr int32_t MinCapacity = 4096;
  static constexpr int32_t CompactAt = 8192;

  explicit TMyQueue(int32_t capacity = PageSlots);
  ~TMyQueue();
  TMyQueue(const TMyQueue&) = delete;
  TMyQueue& operator=(const TMyQueue&) = delete;

  void Push(void* item);
  // The oldest item, or nullptr when empty.
  void* Pop();
  // Grows to `n` slots rounded up to whole pages; never shrinks.
  void SetCapacity(int32_t n);

  int32_t Capacity() const { return FCapacity; }
  int32_t Count() const { return FTail - FHead; }
  bool Empty() const { return FHead == FTail; }
  int32_t Head() const { return FHead; }
  int32_t Tail() const { return FTail; }

 private:
  int32_t FCapacity = 0;
  void** FSpare = nullptr;
  void** FSlots = nullptr;
  int32_t FTail = 0;
  int32_t FHead = 0;
};
