/*
 * Checks the wording of time spans, the reading of timestamps and the two joined as an age. Apart
 * from the last test, each test walks a table of inputs and expected results, so a new case is one
 * more row. The age tests pass a fixed now, which keeps their results independent of the day they
 * run. The last test reads the real clock and therefore compares only what stays stable between
 * two calls.
 */
#include "pkg/util/fomatter/time_since.hpp"

#include <gtest/gtest.h>

namespace kelp::util::fomatter {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The rows sit on both sides of each change of unit. Hours are rounded before larger units are
// chosen: 47h30min becomes 48 hours and reads as 2 days, while 47h20min stays at 47 hours. Days
// are then divided down, so 100 days / 30 gives 3 months and 59 days / 7 gives 8 weeks.
TEST(HumanDurationTest, WordsForSpans) {
  struct Case {
    nanoseconds span;
    const char* want;
  };
  const Case cases[] = {
      // The examples every user sees.
      {59s, "59 seconds"},
      {90s, "About a minute"},
      {59min, "59 minutes"},
      {1h + 29min, "About an hour"},
      {1h + 30min, "2 hours"},
      {47h + 20min, "47 hours"},
      {47h + 30min, "2 days"},
      {24h * 20, "2 weeks"},
      {24h * 100, "3 months"},
      {24h * 800, "2 years"},
      // Seconds and minutes are truncated.
      {0s, "Less than a second"},
      {999ms, "Less than a second"},
      {-30s, "Less than a second"},
      {nanoseconds::min(), "Less than a second"},
      {1s, "1 second"},
      {1999ms, "1 second"},
      {2s, "2 seconds"},
      {60s, "About a minute"},
      {119s, "About a minute"},
      {120s, "2 minutes"},
      {59min + 59s, "59 minutes"},
      // Hours round to the nearest, halves up.
      {60min, "About an hour"},
      {1h + 30min - 1ns, "About an hour"},
      {24h * 14 - 30min - 1ns, "13 days"},
      {24h * 14 - 30min, "2 weeks"},
      {24h * 60 - 1h, "8 weeks"},
      {24h * 60, "2 months"},
      {24h * 730 - 1h, "24 months"},
      // Years use the whole hours, without the rounding: just below two
      // years the rounded hours reach the year range while whole hours
      // still make one year.
      {24h * 730 - 30min, "1 years"},
      {24h * 730, "2 years"},
      {nanoseconds::max(), "292 years"},
  };
  for (const auto& c : cases) {
    // Every row fails on the same source line, so the nanosecond count in the trace is what
    // identifies the row.
    SCOPED_TRACE(c.span.count());
    EXPECT_EQ(HumanDuration(c.span), c.want);
  }
}

TEST(ParseTimestampTest, ReadsInstants) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::int32_t nanoseconds;
  };
  // Instants before 1970 have negative seconds. Fraction digits count by position, so .5 is
  // 500000000, and digits after the ninth are dropped without rounding. The 2000 row holds a leap
  // day in a century year divisible by 400.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-04-29T07:57:00Z", 1714377420, 0},
      {"2000-02-29T12:00:00Z", 951825600, 0},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"2024-04-29T07:57:00.5Z", 1714377420, 500000000},
      {"2024-04-29T07:57:00.000000001Z", 1714377420, 1},
      {"2024-04-29T07:57:00.1234567891234Z", 1714377420, 123456789},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseTimestamp(c.text);
    // Must stay an ASSERT: it leaves the test before an empty optional is dereferenced below.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Seconds, c.seconds);
    EXPECT_EQ(got->Nanoseconds, c.nanoseconds);
  }
}

// The rows vary one valid timestamp. "+024" still fills four characters, so it catches a number
// reader that accepts signs, and April 31 shows that the day limit depends on the month.
TEST(ParseTimestampTest, RejectsOtherForms) {
  const char* cases[] = {
      "",
      "2024-04-29",
      "2024-04-29T07:57:00",
      "2024-04-29T07:57:00z",
      "2024-04-29T07:57:00+08:00",
      "2024-04-29T07:57:00Z ",
      " 2024-04-29T07:57:00Z",
      "2024-04-29 07:57:00Z",
      "2024-04-29T7:57:00Z",
      "24-04-29T07:57:00Z",
      "2024-4-29T07:57:00Z",
      "2024-04-29T24:00:00Z",
      "2024-04-29T07:60:00Z",
      "2024-04-29T07:57:60Z",
      "2024-13-01T07:57:00Z",
      "2024-00-01T07:57:00Z",
      "2024-04-00T07:57:00Z",
      "2024-04-31T07:57:00Z",
      "2023-02-29T07:57:00Z",
      "2024-04-29T07:57:00.Z",
      "2024-04-29T07:57:00,5Z",
      "2024-04-29T07:57:00.5",
      "+024-04-29T07:57:00Z",
      "2024-04-29T07:57:0aZ",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTimestamp(text).has_value());
  }
}

TEST(TimeSinceInHumanTest, AgeAtAGivenNow) {
  // 2024-04-29T07:57:00Z, the instant from which the ages below are counted.
  const auto now = std::chrono::sys_days(std::chrono::year(2024) / 4 / 29) + 7h + 57min;
  struct Case {
    const char* timestamp;
    const char* want;
  };
  // Fractions decide the rounding: 06:27:00 is exactly 90 minutes back and gives 2 hours, but one
  // nanosecond later the span falls short of the half hour and gives about an hour. An unreadable
  // timestamp yields empty text, without the " ago".
  const Case cases[] = {
      {"2024-04-29T07:56:01Z", "59 seconds ago"},
      {"2024-04-29T06:27:01Z", "About an hour ago"},
      {"2024-04-29T06:27:00Z", "2 hours ago"},
      {"2024-04-29T06:27:00.000000001Z", "About an hour ago"},
      {"2024-04-29T06:26:59.999Z", "2 hours ago"},
      {"2024-04-29T07:56:59.5Z", "Less than a second ago"},
      {"2024-04-29T07:56:58.999999999Z", "1 second ago"},
      {"2024-04-29T07:57:30Z", "Less than a second ago"},
      {"2022-02-18T07:57:00Z", "2 years ago"},
      // Spans longer than 64-bit nanoseconds hold are clamped, not wrapped.
      {"0001-01-01T00:00:00Z", "292 years ago"},
      {"9999-12-31T23:59:59Z", "Less than a second ago"},
      {"", ""},
      {"yesterday", ""},
      {"2024-04-29T07:57:00+00:00", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    EXPECT_EQ(TimeSinceInHuman(c.timestamp, now), c.want);
  }
}

TEST(TimeSinceInHumanTest, DefaultsToTheSystemClock) {
  // Counted in years, the age does not change between the two calls.
  const char* longAgo = "1990-01-01T00:00:00Z";
  EXPECT_EQ(TimeSinceInHuman(longAgo), TimeSinceInHuman(longAgo, std::chrono::system_clock::now()));
  // Only the unit is checked, because the number grows as real time passes.
  EXPECT_NE(TimeSinceInHuman(longAgo).find(" years ago"), std::string::npos);
  EXPECT_EQ(TimeSinceInHuman("9000-01-01T00:00:00Z"), "Less than a second ago");
}

}  // namespace
}  // namespace kelp::util::fomatter
