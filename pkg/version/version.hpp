#pragma once

#include <string_view>

namespace kelp::version {

// Values stamped by the build: the release, the 40-hex source revision
// (40 zeros outside a git checkout) and the UTC build time.
std::string_view Version();
std::string_view Commit();
std::string_view Date();

}  // namespace kelp::version
