#pragma once

#include <set>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// Names of request parameters (and headers) whose values are secrets that
// must never appear in diagnostics: debug lines, access-log fields.
using SensitiveParams = std::set<std::string, std::less<>>;

inline constexpr std::string_view kMaskedValue = "******";

// {"KubeConfig"}: the create call sends the user's kubeconfig, credentials
// included, as a query parameter.
SensitiveParams DefaultSensitiveParams();

// Replaces the value of every "name=value" pair of a sensitive name in a text
// by kMaskedValue. Pairs are found in plain query text ("a=1&b=2"), encoded
// once as in a string-to-sign ("a%3D1%26b%3D2") and encoded twice; a value
// ends at the pair separator of its level, at white space or at the end.
std::string MaskSensitive(std::string_view text, const SensitiveParams& names);

}  // namespace kelp::sdk::utils
