/*
 * Tests the add-on commands at three levels: the name=value parser alone, the options structs run
 * directly against a fake kubectl, and whole command lines. The fixture copies the built-in
 * catalogue into a temporary directory and prepares "not found" answers, which a test overrides
 * before it calls Run. Afterwards the tests compare the recorded kubectl calls, their dry-run
 * flags, the manifests written to disk and the captured output. The command-line cases do without
 * the fake, because they fail before a probe is made.
 */
#include "pkg/cmd/addon/addon.hpp"

#include "base/testing/temp_dir.hpp"
#include "pkg/assets/provider.hpp"
#include "pkg/assets/testing/fake_kubectl.hpp"
#include "pkg/cmd/addon/disable.hpp"
#include "pkg/cmd/addon/enable.hpp"
#include "pkg/cmd/addon/list.hpp"
#include "pkg/cmd/testing/run_command.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/util/testing/yaml_node.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kelp::cmd::addon {
namespace {

namespace fs = std::filesystem;
namespace YAML = kelp::testing::yaml;
using assets::testing::FakeKubectl;

TEST(ParseMapStringTest, ReadsNameValuePairs) {
  struct Case {
    std::string text;
    std::map<std::string, std::string> want;
  };
  // "=x" counts as a pair because it has exactly two parts around its one sign, so the empty text
  // becomes a key. Spaces survive in " a = 1 ,", and its trailing comma adds only a piece that is
  // dropped.
  const Case cases[] = {
      {"", {}},
      {"kelp-approver=my-image:2,tarn-profile", {{"kelp-approver", "my-image:2"}}},
      {"a=1,b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1,a=2", {{"a", "2"}}},
      {"a=b=c,d=", {{"d", ""}}},
      {" a = 1 ,", {{" a ", " 1 "}}},
      {"=x", {{"", "x"}}},
      {",,,", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseMapString(c.text), c.want);
  }
}

// With exit status 1 this text means "not installed"; other text with the same status is a failed
// probe. It names "x" and not the add-on asked for, so the tests also show that the name in the
// message does not matter.
const std::string kNotFound = "Error from server (NotFound): deployments.apps \"x\" not found\n";

// Tests built on this fixture mostly call Run directly, skipping Complete and Validate, so Make
// has to supply a usable kubeconfig and the test a name that is in the catalogue.
class AddonCommandTest : public kelp::testing::TempDirTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    m_kubeconfig = (m_dir / "kubeconfig").string();
    std::ofstream(m_kubeconfig) << "apiVersion: v1\n";
    // Copies of the built-in add-ons that write into the test directory.
    for (const auto& [name, original] : assets::Addons()) {
      // A cast to a reference throws std::bad_cast on a mismatch, so SetUp depends on the built-in
      // entries being assets::addon objects.
      const auto& impl = dynamic_cast<const assets::addon&>(*original);
      std::vector<assets::Asset> list = impl.Assets();
      // Path builds the same directory layout, the test directory followed by the add-on's name,
      // so the two must change together.
      for (auto& asset : list) asset.TargetDir = (m_dir / name).string();
      // Enabling stores the version choice and the image options on the add-on itself. Fresh
      // copies keep those settings out of the built-in catalogue, which later tests copy from
      // again.
      m_catalogue.emplace(name, std::make_shared<assets::addon>(std::move(list), impl.Name(),
                                                                impl.Maintainer(), impl.RepoUrl()));
    }
    // Neither add-on is installed unless a test says so.
    m_fake.answers["get deploy -n kube-system tarn-profile"] = {kNotFound, "exit status 1"};
    // The key is the exact argument line of the probe; a change to how IsEnabled asks kubectl must
    // be repeated here.
    m_fake.answers["get deploy -n kube-system kelp-approver"] = {kNotFound, "exit status 1"};
  }

  // The options receive pointers to fixture members, so a test may change m_flags before or after
  // this call, and the options must not outlive the fixture.
  template <class Options>
  Options Make() {
    Options options;
    options.ConfigFlags = &m_flags;
    options.Streams = {nullptr, &m_out, &m_err};
    options.Catalogue = &m_catalogue;
    options.NewRunner = m_fake.RunnerFactory();
    options.Kubeconfig = m_kubeconfig;
    return options;
  }

  std::string Path(const std::string& addon, const std::string& file) const {
    return (m_dir / addon / file).string();
  }

  std::string m_kubeconfig;
  assets::Catalogue m_catalogue;
  genericclioptions::ConfigFlags m_flags{true};
  std::ostringstream m_out;
  std::ostringstream m_err;
  FakeKubectl m_fake;
};

// The bare "tarn-profile" in Images is ignored, and the one registry given belongs to the other
// add-on. The deployment therefore combines the default registry with the chosen image:
// kDefaultRegistry + "/my-image:2".
TEST_F(AddonCommandTest, EnableAppliesWithTheChosenImage) {
  auto enable = Make<EnableOptions>();
  enable.AddonName = "kelp-approver";
  enable.Images = "kelp-approver=my-image:2,tarn-profile";
  enable.Registries = "tarn-profile=other.example";
  ASSERT_TRUE(enable.Run());

  const std::vector<std::string> want = {
      "get deploy -n kube-system kelp-approver",
      "apply -f " + Path("kelp-approver", "kelp-approver-clusterrole.yaml"),
      "apply -f " + Path("kelp-approver", "kelp-approver-clusterrolebinding.yaml"),
      "apply -f " + Path("kelp-approver", "kelp-approver-configmap.yaml"),
      "apply -f " + Path("kelp-approver", "kelp-approver-serviceaccount.yaml"),
      "apply -f " + Path("kelp-approver", "kelp-approver-deployment.yaml"),
  };
  // Comparing the whole list fixes the order too: the probe comes first, and the deployment is
  // applied after the role, binding, config map and service account.
  EXPECT_EQ(m_fake.calls, want);
  const YAML::Node deployment = YAML::LoadFile(Path("kelp-approver", "kelp-approver-deployment.yaml"));
  EXPECT_EQ(deployment["spec"]["template"]["spec"]["containers"][0]["image"].as<std::string>(),
            std::string(assets::kDefaultRegistry) + "/my-image:2");
  for (const auto& k : m_fake.kubeconfigs) EXPECT_EQ(k, m_kubeconfig);
}

TEST_F(AddonCommandTest, EnableByClusterVersion) {
  struct Case {
    std::string version;
    std::string wantCrd;  // apiVersion of the applied resource definition, or the error
    bool ok;
  };
  // The gate is 1.20.0. A pre-release sorts below its release, so 1.20.0-rc.0 still gets v1beta1,
  // while an empty version counts as new. "1.19" lacks its third number and is refused.
  const Case cases[] = {
      {"", "apiextensions.k8s.io/v1", true},
      {"1.20.0", "apiextensions.k8s.io/v1", true},
      {"1.19.3", "apiextensions.k8s.io/v1beta1", true},
      {"v1.19.9", "apiextensions.k8s.io/v1beta1", true},
      {"1.20.0-rc.0", "apiextensions.k8s.io/v1beta1", true},
      {"1.19", "invalid kubernetes version: illegal version string \"1.19\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The fake and the catalogue live through the whole loop, so old calls must go before the next
    // count. The API choice needs no reset, since each valid run sets it again.
    m_fake.calls.clear();
    auto enable = Make<EnableOptions>();
    enable.AddonName = "tarn-profile";
    enable.KubernetesVersion = c.version;
    const Status status = enable.Run();
    if (!c.ok) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.wantCrd);
      EXPECT_TRUE(m_fake.calls.empty()) << "the version is checked before the probe";
      continue;
    }
    ASSERT_TRUE(status) << status.error().Message();
    // One probe and six applied files make seven calls.
    EXPECT_EQ(m_fake.calls.size(), 7u);
    const YAML::Node crd = YAML::LoadFile(Path("tarn-profile", "tarn-profile-customresourcedefinition.yaml"));
    EXPECT_EQ(crd["apiVersion"].as<std::string>(), c.wantCrd);
  }
}

// Both commands must learn the real state of the cluster even in a dry run, or they could not tell
// whether to refuse. Only the calls after the probe are dry.
TEST_F(AddonCommandTest, ProbesRunEvenInADryRun) {
  m_flags.Dry = true;
  struct Case {
    const char* name;
    bool enable;
    bool installed;
    std::string want;  // empty: success
  };
  const Case cases[] = {
      {"enable when installed", true, true, "addon tarn-profile have already enabled"},
      {"enable when not installed", true, false, ""},
      {"disable when not installed", false, false, "addon tarn-profile is not enabled"},
      {"disable when installed", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_fake.calls.clear();
    m_fake.callDry.clear();
    // Replaces the fixture's "not found" answer in both directions, so that no case inherits the
    // state of the one before it.
    m_fake.answers["get deploy -n kube-system tarn-profile"] =
        c.installed ? FakeKubectl::Answer{"NAME\n", ""} : FakeKubectl::Answer{kNotFound, "exit status 1"};
    Status status;
    if (c.enable) {
      auto enable = Make<EnableOptions>();
      enable.AddonName = "tarn-profile";
      status = enable.Run();
    } else {
      auto disable = Make<DisableOptions>();
      disable.AddonName = "tarn-profile";
      status = disable.Run();
    }
    ASSERT_FALSE(m_fake.calls.empty());
    EXPECT_EQ(m_fake.calls[0], "get deploy -n kube-system tarn-profile");
    EXPECT_FALSE(m_fake.callDry[0]) << "the probe really runs";
    if (c.want.empty()) {
      ASSERT_TRUE(status) << status.error().Message();
      // The counts include the probe: enable makes one probe and six further calls, disable one
      // probe and eight.
      EXPECT_EQ(m_fake.calls.size(), c.enable ? 7u : 9u);
      // Starts at 1 because call 0 is the probe, which was checked above to be a real one.
      for (std::size_t i = 1; i < m_fake.callDry.size(); ++i) {
        EXPECT_TRUE(m_fake.callDry[i]) << m_fake.calls[i];
      }
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.want);
      EXPECT_EQ(m_fake.calls.size(), 1u);
    }
  }
}

// Output that does not say "not found" must not pass for a missing add-on, or enable would go on
// to install. The error comes back as it is, without kubectl's text or the add-on's name added.
TEST_F(AddonCommandTest, ProbeFailureIsTheBareError) {
  m_fake.answers["get deploy -n kube-system kelp-approver"] = {"Unable to connect to the server\n",
                                                               "exit status 1"};
  auto enable = Make<EnableOptions>();
  enable.AddonName = "kelp-approver";
  const Status status = enable.Run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "exit status 1");
}

TEST_F(AddonCommandTest, ListPrintsTheTable) {
  m_fake.answers["get deploy -n kube-system tarn-profile"] = {"NAME\n", ""};
  auto list = Make<ListOptions>();
  ASSERT_TRUE(list.Run());
  const std::string out = m_out.str();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Six lines are a border, the heading, a border, one row for each of the two add-ons and a
  // closing border.
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(out.back(), '\n');
  const std::string border = lines[0];
  EXPECT_EQ(lines[2], border);
  EXPECT_EQ(lines[5], border);
  EXPECT_NE(lines[1].find(" ADDON NAME "), std::string::npos);
  EXPECT_NE(lines[1].find("MAINTAINER"), std::string::npos);
  bool sawEnabled = false;
  bool sawDisabled = false;
  // The rows are told apart by name and not by position, so the test holds for either order; the
  // two flags make sure both were seen.
  for (const std::string& row : {lines[3], lines[4]}) {
    if (row.starts_with("| tarn-profile ")) {
      sawEnabled = true;
      EXPECT_NE(row.find("| enabled \u2705 "), std::string::npos) << row;
      EXPECT_NE(row.find(std::string(assets::kTarnProfileRepoUrl)), std::string::npos);
    } else {
      sawDisabled = true;
      // Five spaces follow "disabled": one from the format, three in place of the check mark and
      // one of cell padding.
      EXPECT_NE(row.find("| disabled     |"), std::string::npos) << row;
      EXPECT_NE(row.find("| TARN Group |"), std::string::npos) << row;
    }
  }
  EXPECT_TRUE(sawEnabled && sawDisabled);
}

// Unlike enable and disable, list passes the dry flag on to its probes, so both calls are dry and
// no state is learned that a table could show.
TEST_F(AddonCommandTest, ListDryRunPrintsNoTable) {
  m_flags.Dry = true;
  auto list = Make<ListOptions>();
  ASSERT_TRUE(list.Run());
  EXPECT_EQ(m_out.str(), "");
  EXPECT_EQ(m_fake.calls.size(), 2u);
  EXPECT_EQ(m_fake.callDry, (std::vector<bool>{true, true}));
}

// The table is rendered only after the last probe, so a failure leaves no partial output,
// whichever add-on is asked first.
TEST_F(AddonCommandTest, ListStopsAtAProbeFailureBeforePrinting) {
  m_fake.answers["get deploy -n kube-system tarn-profile"] = {"Unable to connect\n", "exit status 1"};
  auto list = Make<ListOptions>();
  const Status status = list.Run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "exit status 1");
  EXPECT_EQ(m_out.str(), "");
}

TEST_F(AddonCommandTest, CommandLineErrors) {
  const std::string missing = (m_dir / "nowhere").string();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The order of checks shapes these cases. A missing or extra name is reported before the
  // kubeconfig is looked at, so those lines give none. An unknown add-on is noticed only once the
  // kubeconfig is resolved, so the "foo" lines need a file that exists. The bad version gets
  // furthest, into Run, but still stops before kubectl is used.
  const Case cases[] = {
      {{"addon", "enable"}, "not found addon name\n"},
      {{"addon", "enable", "a", "b"}, "only support one addon\n"},
      {{"addon", "disable"}, "not found addon name\n"},
      {{"addon", "enable", "foo", "--kubeconfig", m_kubeconfig}, "not found addon foo\n"},
      {{"addon", "disable", "foo", "--kubeconfig", m_kubeconfig}, "not found addon foo\n"},
      {{"addon", "enable", "tarn-profile", "--kubeconfig", missing},
       "stat " + missing + ": no such file or directory\n"},
      {{"addon", "list", "--kubeconfig", missing}, "stat " + missing + ": no such file or directory\n"},
      // An add-on command's own --kubeconfig takes the value wherever it
      // stands on the line, never the default file.
      {{"--kubeconfig", missing, "addon", "list"}, "stat " + missing + ": no such file or directory\n"},
      {{"addon", "--kubeconfig", missing, "disable", "tarn-profile"},
       "stat " + missing + ": no such file or directory\n"},
      {{"addon", "enable", "tarn-profile", "--kubeconfig", m_kubeconfig, "--kubernetes-version", "1.19"},
       "invalid kubernetes version: illegal version string \"1.19\"\n"},
      {{"addon", "enable", "--kubeconfig", "~user/config", "tarn-profile"},
       "cannot expand user-specific home dir\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto result = testing::RunCommand(c.args);
    EXPECT_EQ(result.Code, 255);
    EXPECT_EQ(result.Err, c.want);
    EXPECT_EQ(result.Out, "");
  }
}

}  // namespace
}  // namespace kelp::cmd::addon
