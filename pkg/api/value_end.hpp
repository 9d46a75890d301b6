#pragma once

// Finding where a JSON value ends in text that arrives in pieces. Internal
// to kelp_api.

#include "base/text_syntax.hpp"

#include <cstddef>
#include <string_view>

namespace kelp::api {

// Finds where one JSON value ends in text that comes in pieces. It checks
// nothing: for a well-formed value it finds the end, for a broken one some
// place the reader will then refuse.
class ValueEnd {
 public:
  static constexpr std::size_t kNone = std::string_view::npos;

  void Reset() { *this = ValueEnd(); }

  // Goes on from text[at], the value's first byte on the first call (not a
  // blank). Returns the index just past the value, or kNone when the text
  // ends first (call again with the text that follows). A string or a
  // bracketed value ends with its closing byte, any other value before the
  // first byte that cannot belong to it.
  std::size_t Scan(std::string_view text, std::size_t at);

 private:
  // Scans text[at, limit) one byte (or one string) at a time.
  std::size_t ScanBytes(const char* data, std::size_t at, std::size_t limit);

  std::size_t m_depth = 0;
  bool m_started = false;
  bool m_inString = false;
  bool m_escaped = false;
  bool m_scalar = false;
};

}  // namespace kelp::api
