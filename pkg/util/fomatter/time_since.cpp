/*
 * Turns a UTC timestamp into words such as "3 hours ago". The text is parsed by position into
 * seconds and nanoseconds since 1970 and subtracted from the given moment, and the span is worded
 * by the first unit whose limit it stays under. The appending functions do the work and the others
 * wrap them with a fresh string. A timestamp that cannot be parsed stops the path before anything
 * is appended.
 */
#include "pkg/util/fomatter/time_since.hpp"

#include <charconv>
#include <iterator>
#include <limits>

namespace kelp::util::fomatter {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Reads exactly `count` decimal digits at `pos`.
std::optional<int> ReadDigits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool HasChar(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

// now - then in nanoseconds, clamped to the 64-bit range instead of wrapping.
std::chrono::nanoseconds Since(const Timestamp& then, std::chrono::system_clock::time_point now) {
  const std::int64_t nowNanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t nowSeconds = nowNanos / kNanosPerSecond;
  std::int64_t nowFraction = nowNanos % kNanosPerSecond;
  // Division truncates towards zero, so a moment before 1970 needs its fraction made positive: -1
  // ns gives 0 s and -1 ns, which becomes -1 s and 999999999 ns.
  if (nowFraction < 0) {
    nowFraction += kNanosPerSecond;
    --nowSeconds;
  }
  // Both second counts lie within a few hundred billion, so this cannot overflow.
  const std::int64_t seconds = nowSeconds - then.Seconds;
  // May be negative: from 9.9 s to 10.2 s the seconds differ by 1 and the fractions by -700000000,
  // which adds up to 300000000 ns.
  const std::int64_t fraction = nowFraction - then.Nanoseconds;
  std::int64_t total = 0;
  // 64-bit nanoseconds reach about 292 years, which a four-digit year can exceed; the sign of the
  // seconds then picks the limit.
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, fraction, &total)) {
    return std::chrono::nanoseconds(seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                                                : std::numeric_limits<std::int64_t>::max());
  }
  return std::chrono::nanoseconds(total);
}

}  // namespace

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
  const auto year = ReadDigits(text, 0, 4);
  const auto month = ReadDigits(text, 5, 2);
  const auto day = ReadDigits(text, 8, 2);
  const auto hour = ReadDigits(text, 11, 2);
  const auto minute = ReadDigits(text, 14, 2);
  const auto second = ReadDigits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !HasChar(text, 4, '-') ||
      !HasChar(text, 7, '-') || !HasChar(text, 10, 'T') || !HasChar(text, 13, ':') ||
      !HasChar(text, 16, ':')) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // The calendar check knows month lengths and leap years, so 2023-02-29 fails. A leap second
  // written as 60 is refused as well.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }

  std::size_t pos = 19;
  std::int32_t nanoseconds = 0;
  if (HasChar(text, pos, '.')) {
    ++pos;
    const std::size_t digitsStart = pos;
    // The weight of the next digit: ".25" gives 2 * 100000000 + 5 * 10000000 = 250000000. It
    // reaches 0 after nine digits.
    std::int32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond the ninth are read but do not count.
      nanoseconds += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == digitsStart) {
      return std::nullopt;
    }
  }
  // The Z must be the last character; the length test comes first, so the text is not indexed past
  // its end.
  if (pos + 1 != text.size() || text[pos] != 'Z') {
    return std::nullopt;
  }

  // Days are negative before 1970 and the time of day is still added forwards.
  // 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return Timestamp{days * 86400 + *hour * 3600 + *minute * 60 + *second, nanoseconds};
}

namespace {

// "<count><unit>", the count in decimal. Ages are formatted for every row of
// a listing, so this stays clear of the general formatter.
void AppendCount(std::string& out, std::int64_t count, std::string_view unit) {
  char digits[24];
  // 24 digits hold any 64-bit count, so the conversion cannot fail.
  const std::to_chars_result written = std::to_chars(std::begin(digits), std::end(digits), count);
  out.append(digits, written.ptr);
  out.append(unit);
}

}  // namespace

void AppendHumanDuration(std::string& out, std::chrono::nanoseconds span) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // A negative span, from a timestamp in the future, is below 1 and takes the first branch.
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds < 1) {
    out.append("Less than a second");
    return;
  }
  if (seconds == 1) {
    out.append("1 second");
    return;
  }
  if (seconds < 60) {
    AppendCount(out, seconds, " seconds");
    return;
  }
  const std::int64_t wholeMinutes = std::chrono::duration_cast<minutes>(span).count();
  if (wholeMinutes == 1) {
    out.append("About a minute");
    return;
  }
  if (wholeMinutes < 60) {
    AppendCount(out, wholeMinutes, " minutes");
    return;
  }
  // The nearest whole hour, halves going up. Computed from the remainder so
  // that spans close to the 64-bit limit cannot overflow.
  const std::int64_t wholeHours = std::chrono::duration_cast<hours>(span).count();
  // 89 minutes stay 1 hour and 90 become 2; at least 60 minutes have passed here, so the result is
  // never 0.
  const std::int64_t roundedHours = wholeHours + ((span % hours(1)) >= minutes(30) ? 1 : 0);
  // The limits compare rounded hours, so 47 h 30 min already reads "2 days". A unit takes over at
  // two of its own: 14 days read "2 weeks", 59 days "8 weeks" and 60 days "2 months".
  if (roundedHours == 1) {
    out.append("About an hour");
  } else if (roundedHours < 48) {
    AppendCount(out, roundedHours, " hours");
  } else if (roundedHours < 24 * 7 * 2) {
    AppendCount(out, roundedHours / 24, " days");
  } else if (roundedHours < 24 * 30 * 2) {
    AppendCount(out, roundedHours / 24 / 7, " weeks");
  } else if (roundedHours < 24 * 365 * 2) {
    AppendCount(out, roundedHours / 24 / 30, " months");
  } else {
    // Years count whole hours, without the rounding above.
    AppendCount(out, wholeHours / 24 / 365, " years");
  }
}

std::string HumanDuration(std::chrono::nanoseconds span) {
  std::string out;
  AppendHumanDuration(out, span);
  return out;
}

void AppendTimeSinceInHuman(std::string& out, std::string_view timestamp,
                            std::chrono::system_clock::time_point now) {
  const auto then = ParseTimestamp(timestamp);
  if (!then) {
    return;
  }
  AppendHumanDuration(out, Since(*then, now));
  out.append(" ago");
}

std::string TimeSinceInHuman(std::string_view timestamp, std::chrono::system_clock::time_point now) {
  std::string out;
  AppendTimeSinceInHuman(out, timestamp, now);
  return out;
}

std::string TimeSinceInHuman(std::string_view timestamp) {
  return TimeSinceInHuman(timestamp, std::chrono::system_clock::now());
}

}  // namespace kelp::util::fomatter
