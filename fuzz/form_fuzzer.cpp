// Form encoding and the no-proxy list of the client.
//
// First byte even: form encoding. The encoding of the rest holds only
// unreserved characters, "+" and "%XX" (upper-case hex), and both this
// file's decoder (the application/x-www-form-urlencoded parser of the URL
// standard) and the library's give the input back; the rest, split at line
// feeds into key/value pairs, makes a map whose encoding parses back to it.
//
// First byte odd: the no-proxy list. The rest is "list\nhost"; matching must
// end (no crash, no hang) with a result or a regular-expression error, and a
// list whose every entry compiles and that has an empty entry matches every
// host. The proxy address parser gets the list too.
#include "fuzz/fuzz_check.hpp"
#include "pkg/util/strings.hpp"
#include "sdk/transport/proxy.hpp"
#include "sdk/utils/form.hpp"

#include <map>
#include <utility>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding after replacing "+" by a space: "%" and two hex digits
// make one byte; any other "%" stays as it is.
std::string FormUnescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The form parser: split at "&", drop empty sequences, split each at the
// first "=" (a missing "=" means an empty value), unescape both halves.
std::vector<std::pair<std::string, std::string>> FormParse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string_view sequence : kelp::util::Split(text, '&')) {
    if (sequence.empty()) continue;
    const std::size_t equals = sequence.find('=');
    const std::string_view name = sequence.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    pairs.emplace_back(FormUnescape(name), FormUnescape(value));
  }
  return pairs;
}

bool WellFormed(std::string_view encoded) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || c == '+') continue;
    if (c != '%' || i + 2 >= encoded.size()) return false;
    for (const char h : {encoded[i + 1], encoded[i + 2]}) {
      if (!((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F'))) return false;
    }
    i += 2;
  }
  return true;
}

void CheckForm(std::string_view input) {
  const std::string encoded = kelp::sdk::utils::FormEncode(input);
  KELP_FUZZ_CHECK(WellFormed(encoded));
  KELP_FUZZ_CHECK(FormUnescape(encoded) == input);
  KELP_FUZZ_CHECK(kelp::sdk::utils::FormDecode(encoded) == input);

  std::map<std::string, std::string> map;
  const auto lines = kelp::util::Split(input, '\n');
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) map[std::string(lines[i])] = lines[i + 1];
  const std::string form = kelp::sdk::utils::GetUrlFormedMap(map);
  // Every pair keeps its "=", so the parser drops none of them and sees
  // them in key order.
  const std::vector<std::pair<std::string, std::string>> expected(map.begin(), map.end());
  const auto parsed = FormParse(form);
  KELP_FUZZ_CHECK(parsed == expected);
}

void CheckNoProxy(std::string_view input) {
  const std::size_t newline = input.find('\n');
  const std::string list(input.substr(0, newline));
  const std::string host(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));
  auto matched = kelp::sdk::transport::MatchesNoProxy(list, host);
  if (!matched) {
    KELP_FUZZ_CHECK(matched.error().Message().starts_with("error parsing regexp: "));
  } else {
    bool hasEmpty = false;
    for (const std::string_view entry : kelp::util::Split(list, ',')) hasEmpty = hasEmpty || entry.empty();
    if (hasEmpty) KELP_FUZZ_CHECK(*matched);
  }
  (void)kelp::sdk::transport::ParseProxyUrl(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = kelp::fuzz::AsText(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    CheckForm(rest);
  } else {
    CheckNoProxy(rest);
  }
  return 0;
}
