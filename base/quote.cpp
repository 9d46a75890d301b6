#include "base/quote.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace kelp {
namespace {

// Whether the valid UTF-8 sequence `sequence` is a C1 control character
// (U+0080 to U+009F), which a terminal may act on.
bool IsC1Control(std::string_view sequence) {
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
         static_cast<unsigned char>(sequence[1]) < 0xA0;
}

// Appends `text` with control characters, and bytes of invalid UTF-8, as
// backslash escapes; with `quoting`, quotes and backslashes are escaped too.
void AppendEscaped(std::string& out, std::string_view text, bool quoting) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += quoting ? "\\\"" : "\""; ++i; continue;
      case '\\': out += quoting ? "\\\\" : "\\"; ++i; continue;
      case '\a': out += "\\a"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\v': out += "\\v"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (IsC1Control(text.substr(i, length))) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      i += length;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  AppendEscaped(out, text, true);
  out.push_back('"');
  return out;
}

namespace {

// Whether eight bytes may hold anything but printable ASCII: a byte with the
// high bit, one below 0x20 (the subtraction borrows) or one equal to 0x7F
// (zero after the exclusive or).
bool MayHoldControls(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t del = word ^ (0x7F * kOnes);
  return ((word | (word - 0x20 * kOnes) | ((del - kOnes) & ~del)) & kHigh) != 0;
}

// Printable ASCII throughout, checked eight bytes at a time (the last
// eight overlapping the ones before; a short text padded with spaces).
bool PrintableAscii(std::string_view text) {
  std::uint64_t word = 0x2020202020202020ULL;
  if (text.size() < sizeof word) {
    std::memcpy(&word, text.data(), text.size());
    return !MayHoldControls(word);
  }
  for (std::size_t i = 0; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (MayHoldControls(word)) return false;
  }
  std::memcpy(&word, text.data() + text.size() - sizeof word, sizeof word);
  return !MayHoldControls(word);
}

}  // namespace

bool HasControls(std::string_view text) {
  if (PrintableAscii(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return true;
      ++i;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, i);
    if (length == 0 || IsC1Control(text.substr(i, length))) return true;
    i += length;
  }
  return false;
}

void AppendEscapingControls(std::string& out, std::string_view text) {
  if (!HasControls(text)) {
    out.append(text);
    return;
  }
  AppendEscaped(out, text, false);
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  AppendEscapingControls(out, text);
  return out;
}

std::string EscapeControlsKeepingLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto end = text.find('\n');
    AppendEscapingControls(out, text.substr(0, end));
    if (end == std::string_view::npos) return out;
    out.push_back('\n');
    text.remove_prefix(end + 1);
  }
}

}  // namespace kelp
