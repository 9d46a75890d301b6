/*
 * Keeps one process-wide time source behind a mutex; ScopedClock swaps it in and later puts the
 * previous one back, and an empty source means the system clock.
 */
#include "sdk/utils/clock.hpp"

#include <mutex>
#include <utility>

namespace kelp::sdk::utils {

namespace {

struct ClockSlot {
  std::mutex mutex;
  std::function<TimePoint()> source;
};

ClockSlot& Slot() {
  static ClockSlot slot;
  return slot;
}

}  // namespace

TimePoint Now() {
  std::function<TimePoint()> source;
  {
    std::lock_guard lock(Slot().mutex);
    // Copied so the source runs unlocked and cannot block other callers.
    source = Slot().source;
  }
  return source ? source() : std::chrono::system_clock::now();
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

ScopedClock::ScopedClock(std::function<TimePoint()> source) {
  std::lock_guard lock(Slot().mutex);
  m_previous = std::exchange(Slot().source, std::move(source));
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(Slot().mutex);
  // Nested clocks must end in reverse order, or a stale source is put back.
  Slot().source = std::move(m_previous);
}

}  // namespace kelp::sdk::utils
