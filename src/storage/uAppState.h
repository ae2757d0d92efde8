#pragma once
// The closing flag: set once, as the very first step of closing the main window, never reset.
// Connection threads and the event hub read it without a lock.
#include <atomic>

namespace AppState {
inline std::atomic<bool> Closing{false};
inline bool IsClosing() { return Closing.load(std::memory_order_acquire); }
inline void SetClosing() { Closing.store(true, std::memory_order_release); }
}  // namespace AppState
