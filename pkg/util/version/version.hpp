#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::util::version {

// A parsed version: the dotted numbers and, for semantic versions, the
// pre-release and build metadata. Build metadata never affects ordering.
struct Version {
  std::vector<std::uint64_t> components;
  bool semver = false;
  std::string preRelease;
  std::string buildMetadata;
};

// Parses a version. In semantic mode exactly three numbers are required and a
// "-pre.release" and "+build" suffix is read; in generic mode two or more
// numbers are required and anything after them is ignored. A leading "v" and
// surrounding white space are accepted.
Expected<Version> parse(std::string_view text, bool semantic);

// A semantic parse of a built-in constant; ends the program when it fails.
Version MustParseSemantic(std::string_view text);

// -1, 0 or 1 as v is lower than, equal to or higher than other.
int compareInternal(const Version& v, const Version& other);

// True when v orders before other (compareInternal gives -1).
inline bool LessThan(const Version& v, const Version& other) { return compareInternal(v, other) < 0; }

// Whether a Kubernetes version given by the user (semantic, "v" allowed)
// orders before `limit`, a built-in semantic version; an empty version stands
// for a current cluster and does not (nothing is parsed then). A bad version
// gives "invalid kubernetes version: <parser error>".
Expected<bool> KubernetesOlderThan(const std::string& kubernetesVersion, std::string_view limit);

}  // namespace kelp::util::version
