/*
 * Drives the built-in add-ons through enabling, disabling and status checks with a scripted
 * kubectl in place of a real one. A test takes a copy of a catalogue add-on pointed at its own
 * temporary directory, sets options where it needs them, and scripts kubectl's answers under the
 * exact joined arguments. It then compares the recorded calls, the returned status and, after
 * enabling, the manifests left on disk. Order matters in these checks: the call lists fix the
 * sequence of applies and deletes, and the call counts show where a failed run stopped.
 */
#include "pkg/assets/addon.hpp"

#include "base/testing/temp_dir.hpp"
#include "pkg/assets/provider.hpp"
#include "pkg/assets/testing/fake_kubectl.hpp"
#include "pkg/util/testing/yaml_node.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kelp::assets {
namespace {

namespace fs = std::filesystem;
namespace YAML = kelp::testing::yaml;

using kelp::testing::ReadFile;
using testing::FakeKubectl;

class AddonTest : public kelp::testing::TempDirTest {
 protected:
  // A copy of a catalogue add-on that writes into the test directory.
  std::unique_ptr<addon> Local(const std::string& name) {
    // The reference cast and at() both throw, so an unknown name or another add-on type ends the
    // test at once instead of giving a null pointer.
    const auto& original = dynamic_cast<const addon&>(*Addons().at(name));
    // This is a copy, so changing TargetDir below leaves the shared catalogue as it was for the
    // other tests. The copied assets still share their parsed templates.
    std::vector<Asset> assets = original.Assets();
    for (auto& asset : assets) asset.TargetDir = m_dir.string();
    // Just four arguments are passed, so an enabled test given to the original would not carry
    // over to the copy.
    return std::make_unique<addon>(std::move(assets), original.Name(), original.Maintainer(),
                                   original.RepoUrl());
  }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
};

TEST_F(AddonTest, CatalogueHoldsBothAddons) {
  Catalogue& catalogue = Addons();
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue.at("tarn-profile")->Name(), "tarn-profile");
  EXPECT_EQ(catalogue.at("tarn-profile")->RepoUrl(), kTarnProfileRepoUrl);
  EXPECT_EQ(catalogue.at("kelp-approver")->RepoUrl(), kKelpApproverRepoUrl);
  for (const auto& [name, a] : catalogue) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a->Maintainer(), "TARN Group");
    for (const Asset& asset : dynamic_cast<const addon&>(*a).Assets()) {
      EXPECT_EQ(asset.TargetDir, AddonDir(name));
      EXPECT_EQ(asset.Permissions, "0640");
      // Asset::loadData treats any name not ending in ".yaml" as a template. This check narrows
      // that for the catalogue: a source such as "x.txt" would be parsed as a template and fail
      // here.
      EXPECT_EQ(asset.IsTemplate(), asset.SourcePath.ends_with(".tmpl"));
    }
  }
  EXPECT_EQ(catalogue.find("foo"), catalogue.end());
}

TEST_F(AddonTest, HasNewVersion) {
  const auto tarn = Local("tarn-profile");
  const auto& assets = tarn->Assets();
  for (const Asset& asset : assets) {
    SCOPED_TRACE(asset.SourcePath);
    // The source named here shares its target name with a beta sibling, and it alone among the
    // add-on's assets must report true.
    EXPECT_EQ(hasNewVersion(assets, asset),
              asset.SourcePath == "addons/tarn-profile/tarn-profile-customresourcedefinition.yaml");
  }

  // The stem comes from the target name, the beta piece from the source name.
  const auto make = [](const std::string& source, const std::string& target) {
    Asset asset;
    asset.SourcePath = source;
    asset.TargetName = target;
    return asset;
  };
  const std::vector<Asset> synthetic = {make("a/x-crd-beta.yaml", "x-crd.yaml"),
                                        make("a/x-crd.yaml", "x-crd.yaml"), make("a/y.yaml", "y.yaml"),
                                        make("a/zed.v1.yaml", "zed")};
  // The beta source itself gives false and its plain twin gives true. "y.yaml" has no beta
  // sibling, and the last entry has a target name without ".yaml"; both give false.
  EXPECT_FALSE(hasNewVersion(synthetic, synthetic[0]));
  EXPECT_TRUE(hasNewVersion(synthetic, synthetic[1]));
  EXPECT_FALSE(hasNewVersion(synthetic, synthetic[2]));
  EXPECT_FALSE(hasNewVersion(synthetic, synthetic[3]));
}

TEST_F(AddonTest, EnableChoosesTheResourceDefinitionByClusterAge) {
  struct Case {
    const char* name;
    bool old;
    std::string crdApiVersion;
  };
  const Case cases[] = {{"new cluster", false, "apiextensions.k8s.io/v1"},
                        {"old cluster", true, "apiextensions.k8s.io/v1beta1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tarn = Local("tarn-profile");
    tarn->SetOldKubernetesVersion(c.old);
    tarn->SetOpts(Opts{});
    FakeKubectl fake;
    ASSERT_TRUE(tarn->Enable(fake.Factory()));
    // Six applies come from seven assets: two resource-definition sources share one target name,
    // and Enable leaves one of them out. The deployment comes last, after the objects listed
    // before it.
    const std::vector<std::string> want = {
        "apply -f " + Path("tarn-profile-clusterrole.yaml"),
        "apply -f " + Path("tarn-profile-clusterrolebinding.yaml"),
        "apply -f " + Path("tarn-profile-customresourcedefinition.yaml"),
        "apply -f " + Path("tarn-profile-service.yaml"),
        "apply -f " + Path("tarn-profile-serviceaccount.yaml"),
        "apply -f " + Path("tarn-profile-deployment.yaml"),
    };
    EXPECT_EQ(fake.calls, want);
    EXPECT_EQ(fake.runners, 6) << "a fresh runner for every call";
    // Both variants are written to the same path, so the call list is identical for either cluster
    // age. The apiVersion inside the file is what shows which source was chosen.
    const YAML::Node crd = YAML::LoadFile(Path("tarn-profile-customresourcedefinition.yaml"));
    EXPECT_EQ(crd["apiVersion"].as<std::string>(), c.crdApiVersion);
  }
}

TEST_F(AddonTest, EnableRendersTheImage) {
  const std::string registry(kDefaultRegistry);
  struct Case {
    const char* addonName;
    Opts opts;
    std::string wantImage;
  };
  // Registry and Image fall back separately. An image of "my-image:1" replaces both the default
  // name and its tag "0.0.3", while the registry and a "/" are still put in front.
  const Case cases[] = {
      {"tarn-profile", Opts{}, registry + "/tarn-profile:0.0.3"},
      {"tarn-profile", Opts{"", "my-image:1"}, registry + "/my-image:1"},
      {"tarn-profile", Opts{"reg.example:5000/ns", ""}, "reg.example:5000/ns/tarn-profile:0.0.3"},
      {"kelp-approver", Opts{}, registry + "/kelp-approver:0.0.1"},
      {"kelp-approver", Opts{"r.example", "my-image:2"}, "r.example/my-image:2"},
      // Values typed on the command line stay one text: they cannot end the
      // image or add keys to the container.
      {"kelp-approver", Opts{"", "img:1\n          securityContext:\n            privileged: true\n#"},
       registry + "/img:1\n          securityContext:\n            privileged: true\n#"},
      {"tarn-profile", Opts{"r\" # \\x", "a: b"}, "r\" # \\x/a: b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.addonName) + " " + c.opts.Registry + " " + c.opts.Image);
    auto a = Local(c.addonName);
    a->SetOpts(c.opts);
    FakeKubectl fake;
    ASSERT_TRUE(a->Enable(fake.Factory()));
    const YAML::Node deployment = YAML::LoadFile(Path(std::string(c.addonName) + "-deployment.yaml"));
    // Parsing the file, rather than searching its text, shows how a YAML reader sees the value. If
    // the line breaks or quotes in an option ended the string, the image would differ or a
    // securityContext key would appear.
    const YAML::Node container = deployment["spec"]["template"]["spec"]["containers"][0];
    EXPECT_EQ(container["image"].as<std::string>(), c.wantImage);
    EXPECT_FALSE(container["securityContext"]);
  }
}

TEST_F(AddonTest, EnableStopsAtTheFirstFailedApply) {
  auto approver = Local("kelp-approver");
  approver->SetOpts(Opts{});
  FakeKubectl fake;
  // The key must equal the arguments joined with single spaces. With a mismatch the fake would
  // answer success, and the failure under test would not happen.
  fake.answers["apply -f " + Path("kelp-approver-configmap.yaml")] = {"denied\n", "exit status 1"};
  const Status status = approver->Enable(fake.Factory());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "exit status 1: denied\n");
  // Two applies succeed, the configmap is the third and fails, and nothing follows it.
  EXPECT_EQ(fake.calls.size(), 3u);
  // Files are written one at a time as their turn comes, so a manifest after the failed one has
  // not been rendered to disk.
  EXPECT_FALSE(fs::exists(m_dir / "kelp-approver-serviceaccount.yaml"));
}

TEST_F(AddonTest, IsEnabled) {
  struct Case {
    const char* name;
    FakeKubectl::Answer answer;
    bool wantOk;
    bool wantEnabled;
    std::string wantError;
  };
  // kubectl exits with status 1 in both failing cases, so the output has to tell them apart:
  // NotFound means "not enabled", anything else is an error. That error carries the exit text
  // alone, without the output that a failed Enable adds.
  const Case cases[] = {
      {"deployment found", {"NAME READY\n", ""}, true, true, ""},
      {"not found",
       {"Error from server (NotFound): deployments.apps \"kelp-approver\" not found\n", "exit status 1"},
       true,
       false,
       ""},
      {"other failure is the bare error",
       {"Unable to connect to the server\n", "exit status 1"},
       false,
       false,
       "exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto approver = Local("kelp-approver");
    FakeKubectl fake;
    fake.answers["get deploy -n kube-system kelp-approver"] = c.answer;
    const Expected<bool> enabled = approver->IsEnabled(fake.Factory());
    EXPECT_EQ(fake.calls, std::vector<std::string>{"get deploy -n kube-system kelp-approver"});
    // This has to be an ASSERT: reading the value of a failed result, or the error of a good one,
    // below would be undefined.
    ASSERT_EQ(enabled.has_value(), c.wantOk);
    if (c.wantOk) {
      EXPECT_EQ(*enabled, c.wantEnabled);
    } else {
      EXPECT_EQ(enabled.error().Message(), c.wantError);
    }
  }
}

TEST_F(AddonTest, CustomEnabledTestIsUsed) {
  FakeKubectl fake;
  // The add-on has no assets, so the one recorded call can come from nowhere but this function.
  // The fake has no answer for "custom", which counts as success and makes the result true.
  addon custom({}, "x", "m", "u", [](KubectlCommand& runner) -> Expected<bool> {
    return static_cast<bool>(runner.RunWithResult({"custom"}).Exit);
  });
  EXPECT_EQ(custom.IsEnabled(fake.Factory()), true);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"custom"});
}

TEST_F(AddonTest, DisableDeletesEveryFileAndTheWebhook) {
  auto tarn = Local("tarn-profile");
  FakeKubectl fake;
  // The second delete of the shared resource-definition file finds nothing.
  fake.answers["delete -f " + Path("tarn-profile-customresourcedefinition.yaml")] = {
      "Error from server (NotFound): customresourcedefinitions \"selectors\" not found\n", "exit status 1"};
  fake.answers["delete mutatingwebhookconfigurations tarn-profile"] = {
      "Error from server (NotFound): mutatingwebhookconfigurations \"tarn-profile\" not found\n",
      "exit status 1"};
  // The fake forgives "already exists" but not NotFound, so a success here shows that Disable
  // itself accepts objects that are already gone.
  ASSERT_TRUE(tarn->Disable(fake.Factory()));
  // Seven file deletes, then the webhook. Unlike Enable, Disable does not choose between the two
  // resource-definition sources, so their common path is deleted twice.
  const std::vector<std::string> want = {
      "delete -f " + Path("tarn-profile-clusterrole.yaml"),
      "delete -f " + Path("tarn-profile-clusterrolebinding.yaml"),
      "delete -f " + Path("tarn-profile-customresourcedefinition.yaml"),
      "delete -f " + Path("tarn-profile-customresourcedefinition.yaml"),
      "delete -f " + Path("tarn-profile-service.yaml"),
      "delete -f " + Path("tarn-profile-serviceaccount.yaml"),
      "delete -f " + Path("tarn-profile-deployment.yaml"),
      "delete mutatingwebhookconfigurations tarn-profile",
  };
  EXPECT_EQ(fake.calls, want);

  auto approver = Local("kelp-approver");
  FakeKubectl other;
  ASSERT_TRUE(approver->Disable(other.Factory()));
  // The add-on has five manifests, so a sixth call would be an extra delete.
  EXPECT_EQ(other.calls.size(), 5u) << "no webhook delete for kelp-approver";
}

TEST_F(AddonTest, DisableStopsOnOtherFailures) {
  struct Case {
    const char* name;
    std::string file;
    std::string output;
    std::size_t calls;
  };
  // The number is the failing file's place in the delete order: the clusterrole is first, the
  // configmap third. In the second case one NotFound line does not excuse the Forbidden line next
  // to it; the whole output has to be about missing objects to be forgiven.
  const Case cases[] = {
      {"a missing file", "kelp-approver-clusterrole.yaml",
       "error: the path \"" + Path("kelp-approver-clusterrole.yaml") + "\" does not exist\n", 1},
      {"not found beside another error", "kelp-approver-configmap.yaml",
       "Error from server (NotFound): error when deleting \"f\": configmaps \"kelp-approver\" not found\n"
       "Error from server (Forbidden): error when deleting \"f\": serviceaccounts \"kelp-approver\" is "
       "forbidden\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto approver = Local("kelp-approver");
    FakeKubectl fake;
    fake.answers["delete -f " + Path(c.file)] = {c.output, "exit status 1"};
    const Status status = approver->Disable(fake.Factory());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "exit status 1: " + c.output);
    EXPECT_EQ(fake.calls.size(), c.calls);
  }
}

TEST_F(AddonTest, ManifestsOnlyFromPrivateDirectories) {
  const std::string dir = m_dir.string();
  const std::string link = Path("kelp-approver-configmap.yaml");
  struct Case {
    const char* name;
    bool enable;
    mode_t mode;
    bool planted;
    std::string want;
  };
  const std::string open = dir +
                           " can be written by group or others (mode 0770); kelpctl keeps the manifests "
                           "kubectl applies and deletes only in private directories: chmod 700 " +
                           dir;
  // The test directory lies outside the configuration directory, so it is checked from itself down
  // and its own mode decides the first two cases. The third has a private directory, so the link
  // is the one thing left to refuse.
  const Case cases[] = {
      {"enable into a directory its group can write", true, 0770, false, open},
      {"disable from a directory its group can write", false, 0770, false, open},
      {"disable through a planted link", false, 0700, true,
       link + " is not a regular file; kelpctl hands kubectl only manifests it wrote itself: remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    // Clears the link of an earlier round; removing a missing path is not an error.
    fs::remove(link);
    if (c.planted) fs::create_symlink("/etc/hostname", link);
    auto approver = Local("kelp-approver");
    FakeKubectl fake;
    const Status status = c.enable ? approver->Enable(fake.Factory()) : approver->Disable(fake.Factory());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), c.want);
    // The planted link is the third manifest, yet not even the first delete was sent. The files
    // are therefore checked together before kubectl runs, and a refusal leaves the cluster
    // untouched.
    EXPECT_EQ(fake.calls, std::vector<std::string>{}) << "refused before any kubectl call";
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
}

// Every built-in add-on manifest is YAML whose documents are Kubernetes
// objects, and the provider names reach them.
TEST_F(AddonTest, ManifestsAreKubernetesObjects) {
  std::string all;
  for (const char* name : {"tarn-profile", "kelp-approver"}) {
    auto a = Local(name);
    a->SetOpts(Opts{});
    // Both ages are needed to cover both resource-definition sources, since one Enable applies
    // just one of them.
    for (const bool old : {false, true}) {
      a->SetOldKubernetesVersion(old);
      FakeKubectl fake;
      ASSERT_TRUE(a->Enable(fake.Factory()));
      for (const auto& call : fake.calls) {
        const std::string path = call.substr(std::string("apply -f ").size());
        SCOPED_TRACE(path);
        // Read within this round, because the next one writes to the same paths.
        const std::string text = ReadFile(path);
        all += text;
        // A manifest may hold several documents separated by "---", and each must be a complete
        // object.
        for (const YAML::Node& doc : YAML::LoadAll(text)) {
          EXPECT_TRUE(doc["apiVersion"].IsScalar());
          EXPECT_TRUE(doc["kind"].IsScalar());
          EXPECT_FALSE(doc["metadata"]["name"].as<std::string>().empty());
        }
      }
    }
  }
  // The API group is filled in from provider.hpp at build time, so finding it here shows that the
  // constant reached the resource definition's name.
  EXPECT_NE(all.find("selectors." + std::string(kSelectorApiGroup)), std::string::npos);
  // Placeholders are written between "@" signs, so this search finds a leftover one. It also means
  // that a manifest cannot contain a literal "@" without failing here.
  EXPECT_EQ(all.find('@'), std::string::npos) << "an unfilled placeholder";
}

}  // namespace
}  // namespace kelp::assets
