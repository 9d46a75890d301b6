#pragma once

#include "base/error.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::util::homedir {

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
EnvLookup ProcessEnv();

// The home directory under which the configuration directory lies: among
// HOME, HOMEDRIVE+HOMEPATH and USERPROFILE, the first holding ".kube/config",
// else the first writable directory, else the first that exists, else the
// first that is set.
std::string HomeDir();
std::string HomeDirFrom(const EnvLookup& env);

// Expands a leading "~" (alone, or followed by "/" or "\"). "~user" fails with
// "cannot expand user-specific home dir"; no home in the environment fails
// with "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank". Expand() remembers
// the home directory it found for the rest of the process.
Expected<std::string> Expand(std::string_view path);
Expected<std::string> ExpandFrom(std::string_view path, const EnvLookup& env);

// The kubeconfig path for the cluster and add-on commands: an empty path
// means "~/.kube/config"; "~" is expanded and the file must exist.
Expected<std::string> GetKubeconfig(std::string_view path);

// Where --kubeconfig may be left out, kubectl falls back on the kubeconfig
// of the home directory. In a home of another user (root under sudo
// keeping HOME) that is the other user's file, whose credential commands
// would run with this process's rights, so an empty `kubeconfig` is refused
// there: "the home directory H belongs to another user (uid N): give
// --kubeconfig ...". A home that cannot be examined is not refused here.
Status RequireKubeconfigOutsideOwnHome(std::string_view kubeconfig);
Status RequireKubeconfigOutsideOwnHomeFrom(std::string_view kubeconfig, const EnvLookup& env);

// The configuration directory (HomeDir()/.kelp) and file (…/config),
// computed once per process.
const std::string& ConfigDir();
const std::string& ConfigFile();

}  // namespace kelp::util::homedir
