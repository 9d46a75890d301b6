/*
 * Installs, removes and probes cluster add-ons by running kubectl on manifests that are built into
 * the program. Addons() builds the catalogue from two embedded trees. Enable picks the manifests
 * that suit the cluster's version, fills in templates, writes each file and applies it; Disable
 * later deletes by those same files. The version flag and the options are state of the shared
 * catalogue entry, so they must be set before Enable and last until set again.
 */
#include "pkg/assets/addon.hpp"

#include "pkg/assets/provider.hpp"
#include "pkg/util/yaml_quote.hpp"

#include <fmt/format.h>

namespace kelp {
// A const at namespace scope is local to its file unless declared extern. The arrays have no
// length here, hence the separate counts.
extern const EmbeddedFile kTarnProfileFiles[];
extern const std::size_t kTarnProfileFilesCount;
extern const EmbeddedFile kKelpApproverFiles[];
extern const std::size_t kKelpApproverFilesCount;
}  // namespace kelp

namespace kelp::assets {
namespace {

constexpr std::string_view kMaintainer = "TARN Group";

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Without a dot, find gives npos and the whole name is returned.
// "tarn-profile-deployment.yaml.tmpl" gives "tarn-profile-deployment".
std::string_view UpToFirstDot(std::string_view name) { return name.substr(0, name.find('.')); }

Status DeleteIgnoringNotFound(const KubectlFactory& factory, const std::vector<std::string>& args) {
  const Status status = factory()->Run(args);
  // Output that mixes "not found" with another error still counts as a failure.
  if (!status && !util::kubectl::FailedOnlyWith(status, "not found")) return status;
  return {};
}

std::shared_ptr<Addon> MakeAddon(const FileTree& tree, const std::string& name, std::string_view repoUrl,
                                 const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string dir = AddonDir(name);
  std::vector<Asset> assets;
  for (const auto& [source, target] : files) {
    // The source becomes a path in the tree, such as
    // "addons/tarn-profile/tarn-profile-service.yaml"; the target is a file name in the add-on's
    // directory.
    assets.push_back(
        MustAsset(tree, "addons/" + name + "/" + source, dir, target, std::string(kAssetPermissions)));
  }
  return std::make_shared<addon>(std::move(assets), name, std::string(kMaintainer), std::string(repoUrl));
}

}  // namespace

addon::addon(std::vector<Asset> assets, std::string addonName, std::string maintainer, std::string repoUrl,
             EnabledFunc enabledFunc)
    : m_assets(std::move(assets)),
      m_addonName(std::move(addonName)),
      m_enabledFunc(std::move(enabledFunc)),
      m_maintainer(std::move(maintainer)),
      m_repoUrl(std::move(repoUrl)) {}

Expected<bool> addon::IsEnabled(const KubectlFactory& factory) {
  if (m_enabledFunc) {
    return m_enabledFunc(*factory());
  }
  const auto result = factory()->RunWithResult({"get", "deploy", "-n", "kube-system", m_addonName});
  if (result.Exit) return true;
  // Only a missing Deployment means "not enabled". Other failures go to the caller, so that an
  // unreachable cluster is not taken for one without the add-on.
  if (util::kubectl::OnlyErrorsSaying(result.Output, "not found")) return false;
  return std::unexpected(result.Exit.error());
}

Status addon::Enable(const KubectlFactory& factory) {
  for (const Asset& asset : m_assets) {
    // These two tests choose between a beta definition and its plain twin. Both write the same
    // target file, so applying both would let the later one win.
    if (!m_oldKubernetesVersion && asset.SourcePath.ends_with("beta.yaml")) continue;
    if (m_oldKubernetesVersion && hasNewVersion(m_assets, asset)) continue;

    // The image reference stands in double quotes in the manifest; escaped
    // for them, a value typed on the command line stays one text and cannot
    // add keys to the Deployment.
    TemplateData data;
    if (asset.IsTemplate() && m_opts) {
      data = Opts{util::EscapeDoubleQuoted(m_opts->Registry), util::EscapeDoubleQuoted(m_opts->Image)};
    }
    KELP_TRY_ASSIGN(const MemoryAsset rendered, asset.Execute(data));
    // The file must be on disk before kubectl reads it by path, and its privacy is checked between
    // the two. A failure here leaves the manifests applied earlier in place.
    KELP_TRY(rendered.Sink());
    KELP_TRY(asset.CheckPrivate());
    KELP_TRY(factory()->Run({"apply", "-f", asset.TargetPath()}));
  }
  return {};
}

Status addon::Disable(const KubectlFactory& factory) {
  // kubectl deletes whatever the files say: they and their directories must
  // be ones nobody else can change, which is settled before any delete.
  for (const Asset& asset : m_assets) KELP_TRY(asset.CheckPrivate());
  for (const Asset& asset : m_assets) {
    // The beta and plain definitions share a target, so that file is deleted twice. The second
    // delete finds the object gone, which is one reason "not found" must be tolerated.
    KELP_TRY(DeleteIgnoringNotFound(factory, {"delete", "-f", asset.TargetPath()}));
  }
  // The tarn-profile controller registers its webhook itself, so no
  // manifest deletes it.
  if (m_addonName == "tarn-profile") {
    KELP_TRY(DeleteIgnoringNotFound(factory, {"delete", "mutatingwebhookconfigurations", "tarn-profile"}));
  }
  return {};
}

bool hasNewVersion(const std::vector<Asset>& assets, const Asset& asset) {
  // Without this a beta asset would match its own source name, and old clusters would get neither
  // definition.
  if (asset.SourcePath.ends_with("beta.yaml")) return false;
  const std::string_view stem = UpToFirstDot(asset.TargetName);
  for (const Asset& other : assets) {
    const std::string_view piece = UpToFirstDot(BaseName(other.SourcePath));
    // Target "tarn-profile-customresourcedefinition.yaml" gives a stem that
    // "tarn-profile-customresourcedefinition-beta" starts with, so it has a twin; the stem
    // "tarn-profile-service" finds none. This is a plain prefix test, so a target named just
    // "tarn-profile.yaml" would match that beta file too.
    if (piece.starts_with(stem) && piece.ends_with("beta")) return true;
  }
  return false;
}

const FileTree& TarnProfileTree() {
  // Built on the first call and kept, so callers may hold the reference.
  static const FileTree tree(kTarnProfileFiles, kTarnProfileFilesCount);
  return tree;
}

const FileTree& KelpApproverTree() {
  static const FileTree tree(kKelpApproverFiles, kKelpApproverFilesCount);
  return tree;
}

Catalogue& Addons() {
  static Catalogue catalogue = [] {
    Catalogue built;
    built.emplace(
        "tarn-profile",
        MakeAddon(
            TarnProfileTree(), "tarn-profile", kTarnProfileRepoUrl,
            {
                {"tarn-profile-clusterrole.yaml", "tarn-profile-clusterrole.yaml"},
                {"tarn-profile-clusterrolebinding.yaml", "tarn-profile-clusterrolebinding.yaml"},
                {"tarn-profile-customresourcedefinition-beta.yaml",
                 "tarn-profile-customresourcedefinition.yaml"},
                {"tarn-profile-customresourcedefinition.yaml", "tarn-profile-customresourcedefinition.yaml"},
                {"tarn-profile-service.yaml", "tarn-profile-service.yaml"},
                {"tarn-profile-serviceaccount.yaml", "tarn-profile-serviceaccount.yaml"},
                {"tarn-profile-deployment.yaml.tmpl", "tarn-profile-deployment.yaml"},
            }));
    // No source here ends in "beta", so the version flag changes nothing for this add-on.
    built.emplace(
        "kelp-approver",
        MakeAddon(KelpApproverTree(), "kelp-approver", kKelpApproverRepoUrl,
                  {
                      {"kelp-approver-clusterrole.yaml", "kelp-approver-clusterrole.yaml"},
                      {"kelp-approver-clusterrolebinding.yaml", "kelp-approver-clusterrolebinding.yaml"},
                      {"kelp-approver-configmap.yaml", "kelp-approver-configmap.yaml"},
                      {"kelp-approver-serviceaccount.yaml", "kelp-approver-serviceaccount.yaml"},
                      {"kelp-approver-deployment.yaml.tmpl", "kelp-approver-deployment.yaml"},
                  }));
    return built;
  }();
  return catalogue;
}

}  // namespace kelp::assets
