#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// The language word used where the client names its implementation: the
// "x-sdk-client" header, the reserved user-agent key and the runtime token of
// the default user agent.
inline constexpr std::string_view kRuntimeKey = "cpp";

// Form-encodes one key or value: A-Z, a-z, 0-9 and "-", "_", ".", "~" stay,
// a space becomes "+", every other byte becomes "%" and two upper-case hex
// digits.
std::string FormEncode(std::string_view text);

// Decodes "%XX" escapes and "+" (as a space). Malformed escapes are kept as
// they are.
std::string FormDecode(std::string_view text);

// The form encoding of a map: keys in ascending byte order, "key=value"
// pairs joined by "&"; an empty map gives an empty text.
std::string GetUrlFormedMap(const std::map<std::string, std::string>& source);

// Time texts in UTC: "2006-01-02T15:04:05Z" and the RFC 2616 HTTP date
// ("Mon, 02 Jan 2006 15:04:05 GMT").
std::string GetTimeInFormatISO8601(std::chrono::system_clock::time_point now);
std::string GetTimeInFormatISO8601();
std::string GetTimeInFormatRFC2616(std::chrono::system_clock::time_point now);
std::string GetTimeInFormatRFC2616();

// Local time as "YYYY-MM-DD hh:mm:ss".
std::string LocalTimeText(std::chrono::system_clock::time_point now);

// A fresh nonce: 32 lower-case hex digits. The 16 namespace bytes come from
// OpenSSL's secure random source (a failure of that source ends the program),
// the 16 letters from a process-wide pseudo-random generator.
std::string GetUUID();

// The identifier made from a namespace and a name: MD5 over both, with the
// version nibble set to 2 and the variant bits to 10, as 32 hex digits.
std::string NewUUIDFrom(const std::array<std::uint8_t, 16>& nameSpace, std::string_view name);

// Lower-cases / upper-cases ASCII letters only.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// A JSON string literal for text: quotes, backslashes and control characters
// escaped.
std::string JsonQuote(std::string_view text);

// Replaces the first occurrence of `from` in `text` with `to`.
std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to);
// Replaces every occurrence of `from` in `text` with `to`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// Looks up an environment variable; absent and empty read the same.
using EnvLookup = std::function<std::string(std::string_view name)>;
std::string GetEnv(std::string_view name);

}  // namespace kelp::sdk::utils
