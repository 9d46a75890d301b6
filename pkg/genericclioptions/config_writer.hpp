#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "pkg/genericclioptions/kelp_config.hpp"

namespace kelp::genericclioptions {

// Writes a configuration as block-style YAML: keys in field order, empty
// values left out, nested blocks indented by `indent` spaces (4 in the file,
// 2 when printed). Texts are written plain when a YAML reader takes them back
// unchanged as text, in single quotes when that suffices (folded at the first
// space past column 80), and in double quotes with escapes otherwise.
std::string EncodeConfig(const Config& config, int indent);

// Quotes one text value as EncodeConfig does; `column` is where the value
// starts and `continuationIndent` the indentation of folded lines.
std::string EncodeScalar(std::string_view value, std::size_t column, std::size_t continuationIndent);

// Replaces the default configuration file with the encoded configuration,
// atomically, keeping the file's permission bits (0600 for a new file).
// The directory is not created.
Status WriteConfigToFile(const Config& config);

}  // namespace kelp::genericclioptions
