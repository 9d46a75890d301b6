/*
 * Makes signature nonces, time texts and small text changes for the client library. A nonce runs
 * from GetUUID, which draws the random input, to NewUUIDFrom, which is deterministic and so can be
 * tested with fixed input. The time texts all go through Broken, and the functions without a time
 * argument pass it Now().
 */
#include "sdk/utils/utils.hpp"

#include "base/system.hpp"
#include "sdk/utils/crypto.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <random>

namespace kelp::sdk::utils {

namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The letters of the nonce's name part need no secrecy (the namespace bytes
// carry the randomness); an ordinary generator shared under a lock will do.
std::string RandomLetters(std::size_t count) {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string out(count, ' ');
  // The generator is shared by all threads and each draw changes its state, so the lock covers the
  // whole loop.
  std::lock_guard lock(mutex);
  for (char& c : out) {
    c = kLetters[pick(generator)];
  }
  return out;
}

std::tm Broken(TimePoint time, bool local) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  return local ? LocalCalendarTime(seconds) : UtcCalendarTime(seconds);
}

}  // namespace

std::string NewUUIDFrom(const std::array<std::uint8_t, 16>& ns, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(ns.data()), ns.size());
  input.append(name);
  auto digest = Md5(input);
  // Each mask keeps the low bits of the digest and fixes the high ones: 0xAB in byte 6 becomes
  // 0x2B, and 0xFF in byte 8 becomes 0xBF.
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x20);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string GetUUID() {
  std::array<std::uint8_t, 16> ns{};
  SecureRandomBytes(ns.data(), ns.size());
  return NewUUIDFrom(ns, RandomLetters(16));
}

std::string FormatISO8601(TimePoint time) {
  std::tm t = Broken(time, false);
  // std::tm counts years from 1900 and months from 0, so February 2016 arrives as 116 and 1.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatRFC2616(TimePoint time) {
  // HTTP dates need English names whatever the locale, so they come from these tables, indexed by
  // tm_wday (0 is Sunday) and tm_mon.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t = Broken(time, false);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[t.tm_wday], t.tm_mday,
                     kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string FormatLocalTime(TimePoint time) {
  std::tm t = Broken(time, true);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

std::string GetTimeInFormatISO8601() { return FormatISO8601(Now()); }

std::string GetTimeInFormatRFC2616() { return FormatRFC2616(Now()); }

std::string ToLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text. When "/" becomes "\/", starting again at pos
  // would find the same slash forever.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace kelp::sdk::utils
