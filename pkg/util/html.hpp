#pragma once

#include <string>
#include <string_view>

namespace kelp::util {

// Escapes text for an HTML text node: '"' -> &#34;, '&' -> &amp;,
// '\'' -> &#39;, '+' -> &#43;, '<' -> &lt;, '>' -> &gt;, and NUL becomes
// U+FFFD. All other bytes, invalid UTF-8 included, are kept as they are.
std::string EscapeHTML(std::string_view text);

}  // namespace kelp::util
