#pragma once

#include <cstddef>
#include <string_view>

namespace kelp {

// The length of the well-formed UTF-8 sequence that starts at text[i] (1 for
// an ASCII byte), or 0 when the bytes there are no such sequence: a stray
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF
// or a truncated sequence.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace kelp
