#pragma once

#include "base/error.hpp"

#include <string>

namespace kelp::util {

// The whole content of the file at `path`. Fails with "open <path>: <reason>"
// or "read <path>: <reason>".
Expected<std::string> ReadWholeFile(const std::string& path);

}  // namespace kelp::util
