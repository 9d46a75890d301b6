#include "base/text_syntax.hpp"

#include <charconv>

namespace kelp {

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::string_view TrimJsonBlanks(std::string_view token) {
  while (!token.empty() && IsJsonBlank(token.back())) token.remove_suffix(1);
  return token;
}

bool IsJsonNumber(std::string_view token) {
  std::size_t i = 0;
  // Moves i past a run of digits; false when there is none, which is how "1." and "1e" are
  // refused.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  // A leading zero stands alone: for "01" i stops at 1, short of the size 2, and the last check
  // refuses it.
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

bool UnescapeJsonString(std::string_view token, std::string& out) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  token = token.substr(1, token.size() - 2);
  out.clear();
  const auto hex4 = [&](std::size_t at, std::uint32_t& code) {
    if (at + 4 > token.size()) return false;
    const char* first = token.data() + at;
    // from_chars stops at the first character that is no hex digit, so `end` shows whether all
    // four were read.
    const auto [end, error] = std::from_chars(first, first + 4, code, 16);
    return error == std::errc() && end == first + 4;
  };
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char c = token[i];
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= token.size()) return false;
    static constexpr std::string_view kEscaped = "\"\\/bfnrt";
    // Each character stands at the same index as its escape letter in kEscaped; the two must stay
    // in step.
    static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (const std::size_t at = kEscaped.find(token[i]); at != std::string_view::npos) {
      out.push_back(kMeant[at]);
      continue;
    }
    if (token[i] != 'u') return false;
    std::uint32_t code = 0;
    if (!hex4(i + 1, code)) return false;
    // Leaves i on the last hex digit, as the loop's own ++i steps past it.
    i += 4;
    std::uint32_t low = 0;
    if (code >= 0xD800 && code < 0xDC00 && i + 2 < token.size() && token[i + 1] == '\\' &&
        token[i + 2] == 'u' && hex4(i + 3, low) && low >= 0xDC00 && low < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    } else if (code >= 0xD800 && code < 0xE000) {
      // Only the lone half is replaced; an escape after it is read on its own in the next round.
      code = 0xFFFD;
    }
    AppendUtf8(out, code);
  }
  return true;
}

std::string_view ClosedStringToken(const char* afterQuote) {
  const char* end = afterQuote;
  while (*end != '"') {
    // A backslash takes the next character with it, so an escaped quote does not end the token.
    end += *end == '\\' ? 2 : 1;
  }
  return std::string_view(afterQuote - 1, static_cast<std::size_t>(end - afterQuote) + 2);
}

}  // namespace kelp
