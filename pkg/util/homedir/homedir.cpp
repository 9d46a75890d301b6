/*
 * Finds the user's home from environment variables and builds paths under it. Two searches exist
 * and may disagree: the configuration directory uses the one that looks on disk for a kubeconfig
 * or a usable directory, while "~" takes the first non-empty choice without looking. Variables are
 * read through an EnvLookup, so callers can supply their own. Expand and the configuration paths
 * keep their first result, so later changes to the environment do not reach them.
 */
#include "pkg/util/homedir/homedir.hpp"

#include "pkg/util/filepath.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kelp::util::homedir {
namespace {

// An unset variable and an empty one look the same from here on.
std::string Get(const EnvLookup& env, std::string_view name) {
  return env(name).value_or("");
}

bool Exists(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0;
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string HomeDirFrom(const EnvLookup& env) {
  const std::string home = Get(env, "HOME");
  const std::string drive = Get(env, "HOMEDRIVE");
  const std::string homePath = Get(env, "HOMEPATH");
  const std::string homeDriveHomePath = (!drive.empty() && !homePath.empty()) ? drive + homePath : "";
  const std::string userProfile = Get(env, "USERPROFILE");

  struct stat st {};
  // A home that already holds a kubeconfig wins, in the order A, B, C.
  for (const std::string* candidate : {&home, &homeDriveHomePath, &userProfile}) {
    // Joining drops empty elements, so an empty candidate would test ".kube/config" in the working
    // directory.
    if (candidate->empty()) continue;
    if (Exists(JoinPath(JoinPath(*candidate, ".kube"), "config"), &st)) return *candidate;
  }
  // Then a writable directory, in the order A, C, B.
  const std::string* const order[] = {&home, &userProfile, &homeDriveHomePath};
  for (const std::string* candidate : order) {
    if (candidate->empty()) continue;
    if (Exists(*candidate, &st) && S_ISDIR(st.st_mode) && (st.st_mode & S_IWUSR) != 0) return *candidate;
  }
  for (const std::string* candidate : order) {
    if (candidate->empty()) continue;
    if (Exists(*candidate, &st)) return *candidate;
  }
  for (const std::string* candidate : order) {
    if (!candidate->empty()) return *candidate;
  }
  return "";
}

std::string HomeDir() { return HomeDirFrom(ProcessEnv()); }

Expected<std::string> ExpandFrom(std::string_view path, const EnvLookup& env) {
  if (path.empty() || path.front() != '~') {
    return std::string(path);
  }
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') {
    return MakeError("cannot expand user-specific home dir");
  }
  std::string home = Get(env, "HOME");
  if (home.empty()) home = Get(env, "USERPROFILE");
  if (home.empty()) {
    const std::string drive = Get(env, "HOMEDRIVE");
    const std::string homePath = Get(env, "HOMEPATH");
    if (!drive.empty() && !homePath.empty()) home = drive + homePath;
  }
  if (home.empty()) {
    return MakeError("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
  }
  // With home "/root", "~/.kube/config" is joined to "/root//.kube/config" and cleaned to
  // "/root/.kube/config"; "~" alone gives the cleaned home.
  return JoinPath(home, path.substr(1));
}

Expected<std::string> Expand(std::string_view path) {
  if (path.empty() || path.front() != '~') {
    return std::string(path);
  }
  if (path.size() > 1 && path[1] != '/' && path[1] != '\\') {
    return MakeError("cannot expand user-specific home dir");
  }
  // The home directory found first is kept for the rest of the process.
  static std::mutex lock;
  static std::optional<std::string> cachedHome;
  std::lock_guard<std::mutex> guard(lock);
  // A failed search returns before anything is stored, so the next call searches again.
  if (!cachedHome) {
    KELP_TRY_ASSIGN(std::string home, ExpandFrom("~", ProcessEnv()));
    cachedHome = home;
  }
  // Offers the kept home as HOME, the variable ExpandFrom asks for first, so the other ones are
  // not needed.
  const EnvLookup cached = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return *cachedHome;
    return std::nullopt;
  };
  return ExpandFrom(path, cached);
}

Expected<std::string> GetKubeconfig(std::string_view path) {
  const std::string_view wanted = path.empty() ? std::string_view("~/.kube/config") : path;
  KELP_TRY_ASSIGN(std::string expanded, Expand(wanted));
  struct stat st {};
  if (::stat(expanded.c_str(), &st) != 0) {
    return MakeError(SystemErrorText("stat " + expanded, errno));
  }
  return expanded;
}

namespace {

Status RequireKubeconfigOutside(std::string_view kubeconfig, const Expected<std::string>& home) {
  struct stat st {};
  // The order matters: the home is dereferenced only when it was found, and the owner is read only
  // after stat has filled it in. The effective user is compared, so root with a HOME owned by uid
  // 1000 is refused.
  if (!kubeconfig.empty() || !home || ::stat(home->c_str(), &st) != 0 || st.st_uid == ::geteuid()) return {};
  return MakeError(
      fmt::format("the home directory {} belongs to another user (uid {}): give --kubeconfig, so "
                  "that kubectl does not use that user's kubeconfig",
                  *home, st.st_uid));
}

}  // namespace

Status RequireKubeconfigOutsideOwnHome(std::string_view kubeconfig) {
  // Returns before the home is searched, since a given path makes it irrelevant.
  if (!kubeconfig.empty()) return {};
  // The home that "~/.kube/config" expands to.
  return RequireKubeconfigOutside(kubeconfig, Expand("~"));
}

Status RequireKubeconfigOutsideOwnHomeFrom(std::string_view kubeconfig, const EnvLookup& env) {
  return RequireKubeconfigOutside(kubeconfig, ExpandFrom("~", env));
}

const std::string& ConfigDir() {
  static const std::string dir = JoinPath(HomeDir(), ".kelp");
  return dir;
}

const std::string& ConfigFile() {
  static const std::string file = JoinPath(ConfigDir(), "config");
  return file;
}

}  // namespace kelp::util::homedir
