#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// Percent-encodes one key or value for a form: A-Z a-z 0-9 and "-_.~" stay,
// a space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string FormEncode(std::string_view text);

// Decodes FormEncode's output ("+" is a space, "%XX" a byte). Malformed
// escapes are kept as they are.
std::string FormDecode(std::string_view text);

// Decodes "%XX" escapes only, as in the user information of a URL, where
// "+" is itself.
std::string PercentDecode(std::string_view text);

// The form encoding of a map: "key=value" pairs in ascending byte order of
// the keys, joined by "&". An empty value still gets its "="; an empty map
// gives an empty text.
std::string GetUrlFormedMap(const std::map<std::string, std::string>& source);

}  // namespace kelp::sdk::utils
