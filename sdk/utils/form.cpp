/*
 * Turns text into form encoding and back, byte by byte, without regard to the character set. Both
 * decoders share Unescape and differ in whether a plus sign means a space. GetUrlFormedMap encodes
 * keys and values separately, so the "=" and "&" it adds stay distinct from those in the data.
 */
#include "sdk/utils/form.hpp"

namespace kelp::sdk::utils {

namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high half comes first: "*" is 0x2A and gives "%2A".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

namespace {

std::string Unescape(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // Two valid hex digits follow here: "%2B" gives 2 * 16 + 11 = 43, a "+". The result is not
      // decoded again, so "%252B" becomes "%2B".
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string FormDecode(std::string_view text) { return Unescape(text, true); }

std::string PercentDecode(std::string_view text) { return Unescape(text, false); }

std::string GetUrlFormedMap(const std::map<std::string, std::string>& source) {
  std::string out;
  for (const auto& [key, value] : source) {
    // This works as a test for the first pair because a pair adds at least its "=".
    if (!out.empty()) {
      out.push_back('&');
    }
    out += FormEncode(key);
    out.push_back('=');
    out += FormEncode(value);
  }
  return out;
}

}  // namespace kelp::sdk::utils
