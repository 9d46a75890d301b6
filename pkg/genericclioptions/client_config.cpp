/*
 * Finds the settings a command works with by loading the configuration file, picking one context
 * and laying the command-line values over it. DeferredLoadingClientConfig loads once and hands the
 * result to a DirectClientConfig, which calls MergeContext on each request.
 */
#include "pkg/genericclioptions/client_config.hpp"

#include "base/quote.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <sys/stat.h>

namespace kelp::genericclioptions {
namespace {

void Overlay(std::string& target, const std::string& value) {
  if (!value.empty()) target = value;
}

void CopyNonEmpty(Context& result, const Context& from) {
  Overlay(result.Name, from.Name);
  Overlay(result.KelpName, from.KelpName);
  Overlay(result.RegionId, from.RegionId);
  Overlay(result.NetworkType, from.NetworkType);
  Overlay(result.AccessKeyId, from.AccessKeyId);
  Overlay(result.AccessKeySecret, from.AccessKeySecret);
  Overlay(result.VSwitchId, from.VSwitchId);
  Overlay(result.SecurityGroupId, from.SecurityGroupId);
  Overlay(result.ResourceGroupId, from.ResourceGroupId);
  Overlay(result.KubeConfig, from.KubeConfig);
  // A non-empty list replaces the whole target list; entries are not combined.
  if (!from.Taints.empty()) result.Taints = from.Taints;
  if (!from.Tags.empty()) result.Tags = from.Tags;
}

}  // namespace

Expected<Config> ClientConfigLoadingRules::Load() {
  if (!ExplicitPath.empty()) {
    struct stat st {};
    // Only a missing file is reported here; after any other stat failure LoadFromFile still gets
    // its try.
    if (::stat(ExplicitPath.c_str(), &st) != 0 && errno == ENOENT) {
      return MakeError(SystemErrorText("stat " + ExplicitPath, errno));
    }
  }
  return LoadFromFile(ExplicitPath);
}

Expected<Context> MergeContext(const Config& config, const ConfigOverrides& overrides) {
  const bool required = !overrides.CurrentContext.empty();
  // Only a context named by the overrides must exist. If the file's own current context is not
  // found, the merge starts from an empty one.
  const std::string& name = required ? overrides.CurrentContext : config.CurrentContext;
  Context result;
  if (const auto found = config.ContextMap.find(name); found != config.ContextMap.end()) {
    CopyNonEmpty(result, found->second);
  } else if (required) {
    return MakeError(fmt::format("context {} does not exist", Quote(name)));
  }
  // Command-line values win, but an empty option never blanks a file value;
  // the name and the lists come from the file only.
  Context options = overrides.Context;
  options.Name.clear();
  options.Taints.clear();
  options.Tags.clear();
  // With "r1" in the file, a region option of "r2" gives "r2", and an empty one leaves "r1".
  CopyNonEmpty(result, options);
  return result;
}

Expected<Context> DirectClientConfig::MergedContext() { return MergeContext(m_config, m_overrides); }

Expected<Context> DeferredLoadingClientConfig::MergedContext() {
  DirectClientConfig* direct = nullptr;
  {
    // The lock covers loading only. A failed load returns before m_clientConfig is set, so the
    // next call tries again; once set it is never replaced, so `direct` stays valid after
    // unlocking.
    std::lock_guard<std::mutex> guard(m_loadingLock);
    if (!m_clientConfig) {
      KELP_TRY_ASSIGN(Config config, m_loader->Load());
      m_clientConfig = std::make_unique<DirectClientConfig>(std::move(config), m_overrides);
    }
    direct = m_clientConfig.get();
  }
  return direct->MergedContext();
}

}  // namespace kelp::genericclioptions
