#pragma once

#include <string>
#include <string_view>

namespace kelp {

// UTF-8 to UTF-16 and back, for the wide-character calls of Windows. Bytes
// that are not UTF-8 (and unpaired surrogates) become U+FFFD.
std::wstring ToWide(std::string_view text);
std::string FromWide(std::wstring_view text);

}  // namespace kelp
