#pragma once

#include "base/error.hpp"
#include "pkg/assets/asset.hpp"
#include "pkg/assets/template.hpp"
#include "pkg/util/kubectl/kubectl.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::assets {

using util::kubectl::KubectlCommand;
using util::kubectl::KubectlFactory;

// An add-on that can be probed, installed into and removed from a cluster.
// Every kubectl call takes a fresh runner from the factory.
class Addon {
 public:
  virtual ~Addon() = default;

  // Deletes the objects of every manifest the last Enable wrote; objects
  // that are already gone ("not found") are skipped.
  virtual Status Disable(const KubectlFactory& factory) = 0;
  // Renders, writes and applies the manifests in order; stops at the first
  // failure.
  virtual Status Enable(const KubectlFactory& factory) = 0;
  // True when the add-on's Deployment exists in kube-system.
  virtual Expected<bool> IsEnabled(const KubectlFactory& factory) = 0;
  virtual std::string Maintainer() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string RepoUrl() const = 0;
  // Clusters older than Kubernetes 1.20 get the v1beta1 resource definitions.
  virtual void SetOldKubernetesVersion(bool old) = 0;
  // Template data of the Deployment (registry and image).
  virtual void SetOpts(const Opts& opts) = 0;
};

// The one implementation of Addon.
class addon : public Addon {
 public:
  using EnabledFunc = std::function<Expected<bool>(KubectlCommand&)>;

  addon(std::vector<Asset> assets, std::string addonName, std::string maintainer, std::string repoUrl,
        EnabledFunc enabledFunc = nullptr);

  Status Disable(const KubectlFactory& factory) override;
  Status Enable(const KubectlFactory& factory) override;
  Expected<bool> IsEnabled(const KubectlFactory& factory) override;
  std::string Maintainer() const override { return m_maintainer; }
  std::string Name() const override { return m_addonName; }
  std::string RepoUrl() const override { return m_repoUrl; }
  void SetOldKubernetesVersion(bool old) override { m_oldKubernetesVersion = old; }
  void SetOpts(const Opts& opts) override { m_opts = opts; }

  const std::vector<Asset>& Assets() const { return m_assets; }

 private:
  std::vector<Asset> m_assets;
  std::string m_addonName;
  EnabledFunc m_enabledFunc;
  std::string m_maintainer;
  std::string m_repoUrl;
  std::optional<Opts> m_opts;
  bool m_oldKubernetesVersion = false;
};

// Whether `asset` has a twin among `assets` whose source file name, cut at
// its first ".", starts with the asset's target stem and ends in "beta".
// Beta assets themselves never have a twin.
bool hasNewVersion(const std::vector<Asset>& assets, const Asset& asset);

// The add-on catalogue, built on first use: "tarn-profile" and
// "kelp-approver", each writing into its own add-on directory.
using Catalogue = std::map<std::string, std::shared_ptr<Addon>, std::less<>>;
Catalogue& Addons();

// The built-in add-on trees.
const FileTree& TarnProfileTree();
const FileTree& KelpApproverTree();

}  // namespace kelp::assets
