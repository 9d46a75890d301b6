#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::util::fomatter {

// A UTC instant read from a timestamp text, to the nanosecond.
struct Timestamp {
  std::int64_t Seconds = 0;      // since 1970-01-01T00:00:00Z
  std::int32_t Nanoseconds = 0;  // 0 to 999999999
};

// Reads "YYYY-MM-DDTHH:MM:SSZ", optionally with a fraction of a second
// (a point and one or more digits, nanoseconds kept) right after the seconds.
// Any other form, an impossible date (2023-02-29) or a field out of range
// gives nothing.
std::optional<Timestamp> ParseTimestamp(std::string_view text);

// A span in words: "Less than a second", "1 second", "%d seconds",
// "About a minute", "%d minutes", "About an hour", "%d hours", "%d days",
// "%d weeks", "%d months" or "%d years". Hours are rounded to the nearest
// whole hour (halves up); every other unit is truncated.
std::string HumanDuration(std::chrono::nanoseconds span);
// The same, appended to `out`.
void AppendHumanDuration(std::string& out, std::chrono::nanoseconds span);

// The age of `timestamp` at `now`, as HumanDuration followed by " ago"; the
// empty text when the timestamp cannot be read. A timestamp in the future
// reads "Less than a second ago". Spans beyond what 64-bit nanoseconds hold
// are clamped.
std::string TimeSinceInHuman(std::string_view timestamp, std::chrono::system_clock::time_point now);
// The same, appended to `out` (nothing when the timestamp cannot be read).
void AppendTimeSinceInHuman(std::string& out, std::string_view timestamp,
                            std::chrono::system_clock::time_point now);

// The same at the current time of the system clock.
std::string TimeSinceInHuman(std::string_view timestamp);

}  // namespace kelp::util::fomatter
