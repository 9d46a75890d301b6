#pragma once

#include "base/error.hpp"
#include "pkg/util/trusted_dir.hpp"

#include <optional>
#include <string>

namespace kelp::util {

// Opens the directory `dir`, where kelpctl keeps files that kubectl later
// reads by name (the manifests it applies and deletes), and checks that
// nobody but the effective user can change what lies there between the
// check and kubectl's read:
// - every directory from `top` (~/.kelp) down to `dir`, each as reached
//   after the user's own symbolic links, belongs to the effective user and
//   cannot be written by group or others ("D belongs to another user (uid
//   N) ...: chown U D, or remove it", "D can be written by group or others
//   (mode M) ...: chmod 700 D"); 0755 is fine;
// - the directory that holds `top` belongs to the effective user or root
//   and cannot be written by group or others unless it is sticky, since
//   whoever may rename entries there could put another directory in place
//   of `top`.
// When `dir` does not lie at or below `top`, the checked chain starts at
// `dir` itself. With `create`, missing directories from `top` down are made
// with mode 0700 whatever the umask (those above it as OpenDirectory makes
// them); without it, a missing directory gives nullopt, as nothing lies
// there and nobody else could put anything there. Other failures are those
// of OpenDirectory, with `failing` saying what the caller was about to do.
Expected<std::optional<Directory>> OpenPrivateDirectory(const std::string& top, const std::string& dir,
                                                        bool create, const std::string& failing);

// Checks the entry `name` of a directory OpenPrivateDirectory gave: it is
// missing, or a regular file of the effective user that group and others
// cannot write ("P is not a regular file ...: remove it"). `path` names it
// in messages.
Status CheckPrivateFile(const Directory& dir, const std::string& name, const std::string& path);

}  // namespace kelp::util
