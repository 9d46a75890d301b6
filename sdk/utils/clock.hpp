#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kelp::sdk::utils {

using TimePoint = std::chrono::system_clock::time_point;

// The wall clock of the client library (time stamps, cache ages, access-log
// times), replaceable for tests.
TimePoint Now();

// The current Unix time in whole seconds.
std::int64_t UnixNow();

// While alive, Now() answers from the given source.
class ScopedClock {
 public:
  explicit ScopedClock(std::function<TimePoint()> source);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::function<TimePoint()> m_previous;
};

}  // namespace kelp::sdk::utils
