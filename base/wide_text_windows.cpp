/*
 * Converts in two calls, one that measures the result and one that fills a string of that size.
 */
#include "base/wide_text.hpp"

#include <windows.h>

namespace kelp {

std::wstring ToWide(std::string_view text) {
  // The Windows call reports a length of 0 as an error, so empty text never reaches it.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  // With the length given, no terminator is expected or counted.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
  return out;
}

}  // namespace kelp
