#pragma once

#include "sdk/utils/clock.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// A fresh signature nonce: 32 lower-case hex digits (see NewUUIDFrom), made
// from 16 secure random bytes and 16 pseudo-random letters.
std::string GetUUID();

// The nonce for a given namespace and name: MD5 over both, byte 6 set to
// (b & 0x0F) | 0x20 and byte 8 to (b & 0x3F) | 0x80, written as hex.
std::string NewUUIDFrom(const std::array<std::uint8_t, 16>& ns, std::string_view name);

// The current time (utils::Now) in UTC as "2006-01-02T15:04:05Z" and as the
// HTTP date "Mon, 02 Jan 2006 15:04:05 GMT".
std::string GetTimeInFormatISO8601();
std::string GetTimeInFormatRFC2616();
std::string FormatISO8601(TimePoint time);
std::string FormatRFC2616(TimePoint time);

// Local time as "2006-01-02 15:04:05" (access-log times).
std::string FormatLocalTime(TimePoint time);

// `text` with each byte passed through std::tolower: host names, schemes,
// products and regions compare without regard to case.
std::string ToLower(std::string_view text);

// Replaces every occurrence of `from` in `text` by `to`, left to right; a
// replacement is not searched again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace kelp::sdk::utils
