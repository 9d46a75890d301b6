/*
 * Returns the stamp header's values as string views; nothing is computed or cached.
 */
#include "pkg/version/version.hpp"

#include "pkg/version/version_stamp.hpp"

namespace kelp::version {

std::string_view Version() { return kStampVersion; }
std::string_view Commit() { return kStampCommit; }
std::string_view Date() { return kStampDate; }

}  // namespace kelp::version
