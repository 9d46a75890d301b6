#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The texts a service may echo the values of the sensitive parameters in:
// each value as sent, as a JSON writer may spell it, encoded once as in a
// URL and encoded twice as in a string to sign. A service can echo them
// where no "name=" stands in front (an HTML page's "&amp;KubeConfig=...", a
// sentence naming the value), so MaskEchoes looks for the values
// themselves. Values shorter than 8 bytes are left to MaskSensitive:
// blanking a short text wherever it appears would garble the message
// around it. A call's parameters come in several sets (query and form), in
// which a name may stand twice; the forms of all of them are returned
// longest first, as MaskEchoes needs them.
std::vector<std::string> EchoForms(std::initializer_list<const std::map<std::string, std::string>*> paramSets,
                                   const SensitiveParams& names);

// Replaces every occurrence of each of `forms` in `text` by kMaskedValue.
std::string MaskEchoes(std::string_view text, const std::vector<std::string>& forms);

// A text of an answer as it may be shown: the sensitive parameters masked by
// name (MaskSensitive), then the request's secrets wherever the answer
// echoes them (MaskEchoes with `echoes` from EchoForms).
std::string MaskAnswerText(std::string_view text, const SensitiveParams& names,
                           const std::vector<std::string>& echoes);

}  // namespace kelp::sdk::utils
