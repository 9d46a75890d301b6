#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp {

// How far past the end of a text the JSON readers may read.
inline constexpr std::size_t kTextPadding = 64;

// A text together with how many bytes from its start may be read. The
// transport leaves this room behind an answer's body (PadText), so that
// readers work on the body where it is; a text without the room is copied
// by the reader first.
struct PaddedText {
  PaddedText(std::string_view text) : Text(text), Readable(text.size()) {}
  PaddedText(const char* text) : PaddedText(std::string_view(text)) {}
  PaddedText(const std::string& text) : Text(text), Readable(text.capacity()) {}
  PaddedText(std::string_view text, std::size_t readable) : Text(text), Readable(readable) {}

  std::string_view Text;
  std::size_t Readable;  // bytes that may be read from Text.data()
};

// Gives `text` kTextPadding zeroed bytes of room behind its end, without
// changing its content.
inline void PadText(std::string& text) {
  const std::size_t size = text.size();
  text.append(kTextPadding, '\0');
  text.resize(size);
}

}  // namespace kelp
