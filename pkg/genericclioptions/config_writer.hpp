#pragma once

#include "base/error.hpp"
#include "pkg/genericclioptions/kelp_config.hpp"

#include <functional>
#include <string>
#include <string_view>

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

// Replaces the configuration file at `path` with the encoded configuration,
// atomically. A new file gets 0600; an existing one keeps its owner's
// permission bits, and group and other bits are dropped. The directory is
// not created. The encoded text is read back first: one that the reader
// would refuse (beyond ConfigReadLimits, say) or read as other values is
// not written, and the error says why ("not writing PATH: ...").
Status WriteConfigToPath(const std::string& path, const Config& config);

// WriteConfigToPath on the default configuration file.
Status WriteConfigToFile(const Config& config);

// Reads the configuration file at `path`, lets `change` modify it and writes
// it back, holding the configuration lock (ConfigFileLock) throughout, so
// that concurrent updates by other processes are not lost. An error of
// `change` is returned and the file left as it was. Temporary copies that
// killed writes left beside the file are removed.
Status UpdateConfigFile(const std::string& path, const std::function<Status(Config&)>& change);

}  // namespace kelp::genericclioptions
