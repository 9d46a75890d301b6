/*
 * Tests the cluster commands at two levels. The ClusterTest fixture runs setup, clean and validate
 * directly, with a fake kubectl that records calls and returns prepared answers, and with a
 * temporary deploy directory; the tests then compare the list of calls, the written files and the
 * error text. ClusterCommandTest goes through the whole command line instead, with lines that fail
 * before kubectl is needed. Many tables reuse one fixture for all their rows, so the loops clear
 * recorded calls, answers or files where a leftover would change the next row.
 */
#include "pkg/cmd/cluster/cluster.hpp"

#include "base/testing/process_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "pkg/assets/provider.hpp"
#include "pkg/assets/testing/fake_kubectl.hpp"
#include "pkg/cmd/cluster/base64.hpp"
#include "pkg/cmd/cluster/clean.hpp"
#include "pkg/cmd/cluster/setup.hpp"
#include "pkg/cmd/cluster/validate.hpp"
#include "pkg/cmd/testing/run_command.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/util/testing/yaml_node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelp::cmd::cluster {
namespace {

namespace fs = std::filesystem;
namespace YAML = kelp::testing::yaml;
using assets::testing::FakeKubectl;
using kelp::testing::Mode;
using kelp::testing::ReadFile;

// The space goes in once something has been joined, so empty words at the front leave no trace.
std::string Join(const std::vector<std::string>& words) {
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  return joined;
}

// The text by which the fake finds its answer, the arguments joined by spaces, so it must match
// setup's call to the character. The single quotes are part of the jsonpath argument, which is why
// the prepared answers carry quotes around the token as well.
const std::string kGetToken = "get secret kelp-secret -n kube-system -o=jsonpath='{.data.token}'";

// Gives each test a working setup: a CA file, shared options and a fake kubectl that has a token
// ready. A test then spoils or changes just the part it is about. Setup, clean and validate made
// here share m_cluster, so a change to it reaches all three.
class ClusterTest : public kelp::testing::TempDirTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function alone; the macro makes this one
    // stop too, instead of going on without a temporary directory.
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    m_ca = m_dir / "ca.crt";
    std::ofstream(m_ca) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    m_cluster = std::make_shared<ClusterOptions>();
    m_cluster->ConfigFlags = &m_flags;
    m_cluster->Streams = {nullptr, &m_out, &m_err};
    // Left with its "~" so that the tests can tell setup and clean, which pass the path on as
    // typed, from validate, which expands it.
    m_cluster->Kubeconfig = "~/.kube/config";
    // Being non-empty, this replaces the default deploy directory under the home directory. It is
    // not created here; the tests look at how setup creates it and how clean copes without it.
    m_cluster->DeployDir = (m_dir / "deploy").string();
    m_cluster->NewRunner = m_fake.RunnerFactory();
    // The standing answer to the token read. Tests that assign a whole new map to m_fake.answers
    // lose it and must bring their own if setup is to get that far.
    m_fake.answers[kGetToken] = {"'" + Base64Encode("node-token") + "'", ""};
  }

  // Options that pass as they are. They come back by value, so a test may change its copy freely,
  // but ClusterFlags still points to the shared object.
  SetupOptions MakeSetup() {
    SetupOptions setup;
    setup.ConfigFlags = &m_flags;
    setup.ClusterFlags = m_cluster;
    setup.Streams = m_cluster->Streams;
    setup.ClusterCaPath = m_ca.string();
    setup.Apiserver = "https://10.0.0.1:6443";
    return setup;
  }
  // Filled by position, like Validator below: the order of the fields in the options struct
  // matters here.
  CleanOptions Clean() { return CleanOptions{&m_flags, m_cluster->Streams, m_cluster}; }
  ValidateOptions Validator(const std::string& tokenId = "") {
    return ValidateOptions{&m_flags, m_cluster->Streams, m_cluster, tokenId};
  }

  // An empty name gives the directory itself with a slash at the end, which
  // ManifestsOnlyFromPrivateDirectories cuts off again.
  std::string Deploy(const std::string& name) const { return (m_dir / "deploy" / name).string(); }

  // The four calls that setup and clean begin with. The suffix follows kubectl's label syntax:
  // "=true" sets the label, "-" takes it off.
  std::vector<std::string> LabelCalls(const std::string& suffix) const {
    std::vector<std::string> calls;
    for (const auto& role : kLabeledClusterRoles) {
      calls.push_back("label clusterrole " + role + " " + assets::RoleLabelKey() + suffix);
    }
    return calls;
  }

  fs::path m_ca;
  genericclioptions::ConfigFlags m_flags{true};
  std::ostringstream m_out;
  std::ostringstream m_err;
  // Holds raw pointers to the flags and the two streams above, which are declared first and
  // therefore outlive it.
  std::shared_ptr<ClusterOptions> m_cluster;
  FakeKubectl m_fake;
};

// The order of the checks shows in rows that break several rules at once. "token checked before
// the apiserver" has an id of seven characters and neither an address nor a kubeconfig, and the id
// is what must be reported; with nothing given, the CA path comes first.
TEST_F(ClusterTest, SetupValidateChecksInOrder) {
  struct Case {
    const char* name;
    bool bootstrap;
    std::string ca, id, secret, apiserver, kubeconfig;
    std::string want;  // empty: valid
  };
  // Exactly 16 characters, the one length accepted; a row appends "0" to get 17.
  const std::string secret16 = "0123456789abcdef";
  const Case cases[] = {
      {"nothing given", false, "", "", "", "", "", "cluster ca path can't be empty"},
      {"bootstrap without token", true, "ca", "", secret16, "a", "k",
       "the bootstrap-token-id and bootstrap-token-secret must can't be empty when boostrap mode"},
      {"bootstrap without secret", true, "ca", "abcdef", "", "a", "k",
       "the bootstrap-token-id and bootstrap-token-secret must can't be empty when boostrap mode"},
      {"short token id", true, "ca", "abcde", secret16, "a", "k",
       "the bootstrap-token-id's length must be 6"},
      {"long token secret", true, "ca", "abcdef", secret16 + "0", "a", "k",
       "the bootstrap-token-secret's length must be 16"},
      {"token checked before the apiserver", true, "ca", "abcdefg", secret16, "", "",
       "the bootstrap-token-id's length must be 6"},
      {"tokens ignored outside bootstrap mode", false, "ca", "x", "y", "a", "k", ""},
      {"no apiserver", false, "ca", "", "", "", "k", "the apiserver address must can't be empty"},
      {"no kubeconfig", false, "ca", "", "", "a", "", "the kubeconfig must can't be empty"},
      {"valid bootstrap", true, "ca", "abcdef", secret16, "a", "k", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode and kubeconfig live in the shared options and would carry over from the row before, so
    // each row sets them both; the other values go into a new SetupOptions.
    m_cluster->Bootstrap = c.bootstrap;
    m_cluster->Kubeconfig = c.kubeconfig;
    SetupOptions setup = MakeSetup();
    setup.ClusterCaPath = c.ca;
    setup.BootstrapTokenID = c.id;
    setup.BootstrapTokenSecret = c.secret;
    setup.Apiserver = c.apiserver;
    const Status status = setup.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(status) << status.error().Message();
    } else {
      // ASSERT, so that the test ends here and error() is not read from a status that holds none.
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.want);
    }
  }
}

// The default mode makes nine calls: four labels, four applies, then the token read. The read has
// to follow the applies, since the Secret it asks for comes from one of the manifests just
// applied.
TEST_F(ClusterTest, SetupWithServiceAccount) {
  ASSERT_TRUE(MakeSetup().Run());

  std::vector<std::string> want = LabelCalls("=true");
  want.push_back("apply -f " + Deploy("kelp-clusterrole.yaml"));
  want.push_back("apply -f " + Deploy("kelp-sa-secret.yaml"));
  want.push_back("apply -f " + Deploy("kelp-clusterrolebinding.yaml"));
  want.push_back("apply -f " + Deploy("kelp-clusterrole-aggregation.yaml"));
  want.push_back(kGetToken);
  EXPECT_EQ(m_fake.calls, want);
  // A single entry also shows that one runner serves all nine calls.
  EXPECT_EQ(m_fake.kubeconfigs, std::vector<std::string>{"~/.kube/config"}) << "passed on as typed";
  EXPECT_EQ(m_fake.runnerDry, std::vector<bool>{false});
  EXPECT_EQ(m_out.str(), "generate kubeconfig successfully: " + Deploy("kubeconfig"));

  // Parsed rather than compared as text, so that the quoting of the template may change as long as
  // the values stay.
  const YAML::Node kubeconfig = YAML::LoadFile(Deploy("kubeconfig"));
  EXPECT_EQ(kubeconfig["kind"].as<std::string>(), "Config");
  EXPECT_EQ(kubeconfig["current-context"].as<std::string>(), "kelp");
  EXPECT_EQ(kubeconfig["users"][0]["user"]["token"].as<std::string>(), "node-token");
  EXPECT_EQ(kubeconfig["clusters"][0]["cluster"]["server"].as<std::string>(), "https://10.0.0.1:6443");
  // The CA file goes in whole, byte for byte, which is why the fixture's file need not hold a real
  // certificate.
  EXPECT_EQ(kubeconfig["clusters"][0]["cluster"]["certificate-authority-data"].as<std::string>(),
            Base64Encode(ReadFile(m_ca)));
  EXPECT_EQ(kubeconfig["contexts"][0]["context"]["namespace"].as<std::string>(), "kube-system");

  // The node kubeconfig holds a credential; the manifests do not.
  EXPECT_EQ(Mode(Deploy("kubeconfig")), 0600u);
  EXPECT_EQ(Mode(Deploy("kelp-sa-secret.yaml")), 0640u);
  EXPECT_EQ(Mode(Deploy("kelp-clusterrole.yaml")), 0640u);
}

// With a bootstrap token the credential comes from the options, so setup ends after eight calls
// and the kubeconfig is written without asking the cluster for anything.
TEST_F(ClusterTest, SetupWithBootstrapToken) {
  m_cluster->Bootstrap = true;
  SetupOptions setup = MakeSetup();
  setup.BootstrapTokenID = "abcdef";
  setup.BootstrapTokenSecret = "0123456789abcdef";
  ASSERT_TRUE(setup.Run());

  std::vector<std::string> want = LabelCalls("=true");
  want.push_back("apply -f " + Deploy("kelp-clusterrole.yaml"));
  want.push_back("apply -f " + Deploy("bootstrap-secret.yaml"));
  want.push_back("apply -f " + Deploy("kelp-clusterrolebinding.yaml"));
  want.push_back("apply -f " + Deploy("kelp-clusterrole-aggregation.yaml"));
  EXPECT_EQ(m_fake.calls, want) << "no secret is read back";

  const YAML::Node secret = YAML::LoadFile(Deploy("bootstrap-secret.yaml"));
  // Kubernetes recognises a bootstrap token by this form of Secret name, with the token id at its
  // end; the id in the name and the one in the data must agree.
  EXPECT_EQ(secret["metadata"]["name"].as<std::string>(), "bootstrap-token-abcdef");
  EXPECT_EQ(secret["type"].as<std::string>(), "bootstrap.kubernetes.io/token");
  EXPECT_EQ(secret["stringData"]["token-id"].as<std::string>(), "abcdef");
  EXPECT_EQ(secret["stringData"]["token-secret"].as<std::string>(), "0123456789abcdef");
  EXPECT_EQ(secret["stringData"]["auth-extra-groups"].as<std::string>(),
            "system:bootstrappers:kubeadm:default-node-token");
  // The service account mode writes its binding to a file of the same name, so the content has to
  // prove that the bootstrap manifest was rendered.
  const YAML::Node binding = YAML::LoadFile(Deploy("kelp-clusterrolebinding.yaml"));
  EXPECT_EQ(binding["metadata"]["name"].as<std::string>(), "system:kelp-group");
  EXPECT_EQ(binding["subjects"][0]["name"].as<std::string>(), "system:kelps");

  const YAML::Node kubeconfig = YAML::LoadFile(Deploy("kubeconfig"));
  // A bootstrap token is presented as id, dot, secret.
  EXPECT_EQ(kubeconfig["users"][0]["user"]["token"].as<std::string>(), "abcdef.0123456789abcdef");
  EXPECT_EQ(Mode(Deploy("kubeconfig")), 0600u);
  EXPECT_EQ(Mode(Deploy("bootstrap-secret.yaml")), 0600u);
}

TEST_F(ClusterTest, BootstrapValuesReadBackAsTyped) {
  // Quotes, backslashes, comment signs, line breaks (YAML 1.1 counts U+2028
  // as one) and a value that YAML would take for a number.
  struct Case {
    std::string id, secret, address;
  };
  // The values also have to pass the length checks, which count bytes: ids of 6, secrets of 16. In
  // the last row U+2028 takes three bytes in UTF-8, so 13 digits and letters plus 3 make 16. A
  // value changed here must keep these lengths.
  const Case cases[] = {
      {"a\"\\ #c", "0123456789abcd\\n", "https://10.0.0.1:6443"},
      {"ab'cd'", "a\"b: c #d\te'f\\\"g", "https://a:6443\" # not a comment"},
      {"123456", "0123456789abc\u2028", "https://a:6443\nb: c"},
  };
  m_cluster->Bootstrap = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SetupOptions setup = MakeSetup();
    setup.BootstrapTokenID = c.id;
    setup.BootstrapTokenSecret = c.secret;
    setup.Apiserver = c.address;
    // Checked on its own, so that a row with a wrong length fails here and is not mistaken for a
    // quoting problem.
    ASSERT_TRUE(setup.Validate());
    ASSERT_TRUE(setup.Run());
    const YAML::Node secret = YAML::LoadFile(Deploy("bootstrap-secret.yaml"));
    EXPECT_EQ(secret["metadata"]["name"].as<std::string>(), "bootstrap-token-" + c.id);
    EXPECT_EQ(secret["stringData"]["token-id"].as<std::string>(), c.id);
    EXPECT_EQ(secret["stringData"]["token-secret"].as<std::string>(), c.secret);
    const YAML::Node kubeconfig = YAML::LoadFile(Deploy("kubeconfig"));
    EXPECT_EQ(kubeconfig["users"][0]["user"]["token"].as<std::string>(), c.id + "." + c.secret);
    EXPECT_EQ(kubeconfig["clusters"][0]["cluster"]["server"].as<std::string>(), c.address);
  }
}

// Runs setup and clean with the same version and expects both to choose the same ClusterRole file;
// if they differed, clean would not delete what setup applied. "1.14.0-rc.1" is a pre-release and
// sorts below 1.14.0, so it still gets the old file, while "1.13" is refused for lacking its third
// number.
TEST_F(ClusterTest, VersionGateChoosesTheClusterRole) {
  struct Case {
    std::string version;
    std::string want;  // applied ClusterRole file, or the error
    bool ok;
  };
  const Case cases[] = {
      {"", "kelp-clusterrole.yaml", true},
      {"1.13.5", "kelp-clusterrole-1-13.yaml", true},
      {"1.14.0-rc.1", "kelp-clusterrole-1-13.yaml", true},
      {"1.14.0", "kelp-clusterrole.yaml", true},
      {"v1.20.1", "kelp-clusterrole.yaml", true},
      {"1.13", "invalid kubernetes version: illegal version string \"1.13\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    m_fake.calls.clear();
    m_cluster->KubernetesVersion = c.version;
    for (const bool clean : {false, true}) {
      m_fake.calls.clear();
      const Status status = clean ? Clean().Run() : MakeSetup().Run();
      if (!c.ok) {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().Message(), c.want);
        // The version is judged before the first label call, so a bad one leaves the cluster as it
        // was.
        EXPECT_TRUE(m_fake.calls.empty());
        continue;
      }
      ASSERT_TRUE(status) << status.error().Message();
      // Makes sure that there is a fifth call before the next line indexes it.
      ASSERT_GT(m_fake.calls.size(), 4u);
      // Calls 0 to 3 are the labels, so index 4 is the first manifest, the ClusterRole.
      EXPECT_EQ(m_fake.calls[4], (clean ? "delete -f " : "apply -f ") + Deploy(c.want));
    }
  }
  // Still there from the rows for old clusters: this test does not empty the deploy directory
  // between rows, and clean leaves files alone.
  const YAML::Node old = YAML::LoadFile(Deploy("kelp-clusterrole-1-13.yaml"));
  EXPECT_EQ(old["rules"].size(), 2u);
  EXPECT_EQ(old["rules"][1]["resources"][0].as<std::string>(), "endpoints");
}

// The number of calls shows where setup stopped: 1 is the first label, 6 is four labels and the
// second apply, 9 is four labels, four applies and the token read. A CA file that cannot be read
// is found before any of them.
TEST_F(ClusterTest, SetupFailures) {
  struct Case {
    const char* name;
    std::string ca;
    std::map<std::string, FakeKubectl::Answer> answers;
    std::string want;
    std::size_t calls;
  };
  const std::string missing = (m_dir / "missing.crt").string();
  // Two rows answer the read with something that is no usable token. One decodes to text with a
  // line break, which could become keys of its own in the YAML file, and is refused. In the other,
  // "not base64!" has its first character outside the alphabet, the space, at offset 3.
  const Case cases[] = {
      {"missing CA file, before any call", missing, {}, "open " + missing + ": no such file or directory", 0},
      {"CA path is a directory", m_dir.string(), {}, "read " + m_dir.string() + ": is a directory", 0},
      {"label refused",
       m_ca.string(),
       {{"label clusterrole system:node " + assets::RoleLabelKey() + "=true",
         {"Forbidden\n", "exit status 1"}}},
       "exit status 1: Forbidden\n",
       1},
      {"apply refused",
       m_ca.string(),
       {{"apply -f " + Deploy("kelp-sa-secret.yaml"), {"denied\n", "exit status 1"}}},
       "exit status 1: denied\n",
       6},
      {"token read fails with the bare error",
       m_ca.string(),
       {{kGetToken, {"Error from server (NotFound): secrets \"kelp-secret\" not found\n", "exit status 1"}}},
       "exit status 1",
       9},
      {"token that would add lines to the kubeconfig",
       m_ca.string(),
       {{kGetToken, {"'" + Base64Encode("abc\n    exec: {command: /bin/sh}") + "'", ""}}},
       "the token of secret kelp-secret is not a bearer token",
       9},
      {"token not Base64",
       m_ca.string(),
       {{kGetToken, {"'not base64!'", ""}}},
       "illegal base64 data at input byte 3",
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a kubeconfig written in an earlier row could be taken for one from this run.
    fs::remove_all(m_dir / "deploy");
    m_fake.calls.clear();
    // Replaces the whole map, the token from SetUp included; the rows that reach the token read
    // bring an answer for it.
    m_fake.answers = c.answers;
    SetupOptions setup = MakeSetup();
    setup.ClusterCaPath = c.ca;
    const Status status = setup.Run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), c.want);
    EXPECT_EQ(m_fake.calls.size(), c.calls);
    EXPECT_FALSE(fs::exists(Deploy("kubeconfig")));
    EXPECT_EQ(m_out.str(), "");
  }
}

TEST_F(ClusterTest, TokenIsReadFromStandardOutputOnly) {
  // A warning on standard error is neither decoded nor put in the token;
  // where the read fails, it says what kubectl said.
  // What is quoted of a flood of output is cut, before a UTF-8 sequence.
  const std::string warning = "Warning: v1 Secret is deprecated in v1.99+\n";
  const std::string badToken = "illegal base64 data at input byte 3; kubectl printed: ";
  const std::string flood(5'000'000, 'w');
  const std::string full(kTokenErrorQuote, 'w');
  // One byte short of the limit, so that the two bytes of the accented letter after it lie on
  // either side of the cut. The quote must then end before the letter, leaving its 2 bytes and the
  // 4 of "tail" unshown: 6 in all.
  const std::string beforeAccent(kTokenErrorQuote - 1, 'w');
  struct Case {
    const char* name;
    std::string stdoutText;
    std::string stderrText;
    std::string want;  // empty: success with node-token
  };
  // The line break that ends the error output is dropped before the length is measured. Hence the
  // flood row counts 5,000,000 bytes less the quoted ones, without the break, and a text of
  // exactly the quoted length gets no note about missing bytes.
  const Case cases[] = {
      {"warning beside the token", "'" + Base64Encode("node-token") + "'", warning, ""},
      {"warning beside a token that is not Base64", "'not base64!'", warning,
       badToken + "Warning: v1 Secret is deprecated in v1.99+"},
      {"megabytes of errors are cut", "'not base64!'", flood + "\n",
       badToken + full + " [" + std::to_string(flood.size() - kTokenErrorQuote) + " more bytes not shown]"},
      {"exactly as much as is quoted", "'not base64!'", full + "\n", badToken + full},
      {"the cut falls inside a character", "'not base64!'", beforeAccent + "\xc3\xa9" + "tail",
       badToken + beforeAccent + " [6 more bytes not shown]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_dir / "deploy");
    // The token comes on standard output with no error set, so the read itself succeeds and any
    // failure is due to the decoding.
    m_fake.answers[kGetToken] = {c.stdoutText, ""};
    m_fake.stderrs[kGetToken] = c.stderrText;
    const Status status = MakeSetup().Run();
    if (c.want.empty()) {
      ASSERT_TRUE(status) << status.error().Message();
      EXPECT_EQ(YAML::LoadFile(Deploy("kubeconfig"))["users"][0]["user"]["token"].as<std::string>(),
                "node-token");
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.want);
      EXPECT_FALSE(fs::exists(Deploy("kubeconfig")));
    }
  }
}

// A clock that moves only when setup sleeps, and the sleeps it was asked for.
struct FakeClock {
  // Starts at the clock's zero point, so that the time elapsed is simply the distance from a
  // default time_point.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;

  // Both functions keep a pointer to this object, so the clock must stay where it is for as long
  // as setup may poll.
  void Install(TokenPoll& poll) {
    poll.Now = [this] { return now; };
    poll.Sleep = [this](std::chrono::milliseconds span) {
      sleeps.push_back(span);
      // Sleeping is what moves the time. If it did not, the wait for a token that never comes
      // would not reach its limit.
      now += span;
    };
  }
};

// Setup reads the token twice a second. Two empty reads end the wait after 1 second, which is
// still silent; five end it after 2.5 seconds, by which time the notice has been printed, once.
// The token itself is the standing answer from SetUp, given when the empty ones are used up.
TEST_F(ClusterTest, SetupWaitsForTheTokenController) {
  using std::chrono::milliseconds;
  const FakeKubectl::Answer empty = {"''", ""};
  const std::string waiting =
      "waiting for the cluster to fill in the token of secret kelp-secret in kube-system\n";
  struct Case {
    const char* name;
    // 1000 is simply more than the 61 reads that fit into the time limit, so the token never gets
    // its turn.
    std::size_t emptyReads;  // before the token comes
    std::string wantErr;     // on the error stream
    std::string wantError;   // empty: success
  };
  const Case cases[] = {
      {"token there at once", 0, "", ""},
      {"token within the first second", 2, "", ""},
      {"token after the first second: said once", 5, waiting, ""},
      {"token that never comes", 1000, waiting,
       "the token of secret kelp-secret in kube-system was not filled in within 30 seconds: check that the "
       "cluster's token controller runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_dir / "deploy");
    m_fake.calls.clear();
    m_out.str("");
    m_err.str("");
    // One read uses up one of these answers; an empty list leaves the standing answer in place
    // from the start.
    m_fake.sequences[kGetToken] = std::vector<FakeKubectl::Answer>(c.emptyReads, empty);
    FakeClock clock;
    SetupOptions setup = MakeSetup();
    // Has to come before Run, or the test would wait in real time.
    clock.Install(setup.Poll);
    const Status status = setup.Run();
    EXPECT_EQ(m_err.str(), c.wantErr);
    const auto reads =
        static_cast<std::size_t>(std::count(m_fake.calls.begin(), m_fake.calls.end(), kGetToken));
    if (c.wantError.empty()) {
      ASSERT_TRUE(status) << status.error().Message();
      EXPECT_EQ(reads, c.emptyReads + 1);
      // One sleep of 500 ms follows each empty read, and none follows the read that brings the
      // token.
      EXPECT_EQ(clock.sleeps, std::vector<milliseconds>(c.emptyReads, milliseconds(500)));
      EXPECT_EQ(YAML::LoadFile(Deploy("kubeconfig"))["users"][0]["user"]["token"].as<std::string>(),
                "node-token");
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.wantError);
      // Twice a second for 30 seconds, the last read at the limit.
      EXPECT_EQ(reads, 61u);
      EXPECT_EQ(clock.now - std::chrono::steady_clock::time_point{}, milliseconds(30000));
      EXPECT_FALSE(fs::exists(Deploy("kubeconfig"))) << "no kubeconfig with an empty token";
      EXPECT_EQ(m_out.str(), "");
    }
  }
}

// A dry run accepts the empty answer that a real run would wait on for 30 seconds and then report
// as an error. The files are still written, manifests and kubeconfig alike; the runner is what is
// dry.
TEST_F(ClusterTest, SetupDryRunWritesFilesWithAnEmptyToken) {
  m_flags.Dry = true;
  m_fake.answers.clear();  // a dry runner prints and returns nothing
  ASSERT_TRUE(MakeSetup().Run());
  EXPECT_EQ(m_fake.runnerDry, std::vector<bool>{true});
  const YAML::Node kubeconfig = YAML::LoadFile(Deploy("kubeconfig"));
  const YAML::Node token = kubeconfig["users"][0]["user"]["token"];
  // The token key has to be present with an empty string as its value, not be left out.
  ASSERT_TRUE(token.IsScalar());
  EXPECT_EQ(token.as<std::string>(), "");
  EXPECT_TRUE(fs::exists(Deploy("kelp-sa-secret.yaml")));
  EXPECT_EQ(m_out.str(), "generate kubeconfig successfully: " + Deploy("kubeconfig"));
}

// clean makes eight calls: four labels off, four deletes. A missing object is passed over when
// deleting but not when unlabelling, so the "label failures" row stops at call 2 although the text
// also says "not found". The count of 6 is four labels plus the delete of the second manifest,
// which fails for another reason.
TEST_F(ClusterTest, CleanDeletesThroughTheWrittenFiles) {
  struct Case {
    const char* name;
    bool bootstrap;
    std::map<std::string, FakeKubectl::Answer> answers;
    std::string want;  // empty: success
    std::size_t calls;
  };
  // Serves both rows with missing objects, though it names a ClusterRole: clean looks for the
  // words "not found", not for the object.
  const std::string notFound = "Error from server (NotFound): clusterroles \"system:kelp\" not found\n";
  const Case cases[] = {
      {"all deleted", false, {}, "", 8},
      {"missing objects are fine",
       false,
       {{"delete -f " + Deploy("kelp-clusterrole.yaml"), {notFound, "exit status 1"}},
        {"delete -f " + Deploy("kelp-sa-secret.yaml"), {notFound, "exit status 1"}}},
       "",
       8},
      {"other delete failures stop",
       false,
       {{"delete -f " + Deploy("kelp-sa-secret.yaml"),
         {"error: the server doesn't have a resource type\n", "exit status 1"}}},
       "exit status 1: error: the server doesn't have a resource type\n",
       6},
      {"label failures stop at once",
       false,
       {{"label clusterrole system:node-proxier " + assets::RoleLabelKey() + "-",
         {"Error from server (NotFound): clusterroles.rbac.authorization.k8s.io \"system:node-proxier\" not "
          "found\n",
          "exit status 1"}}},
       "exit status 1: Error from server (NotFound): clusterroles.rbac.authorization.k8s.io "
       "\"system:node-proxier\" "
       "not found\n",
       2},
      {"bootstrap files", true, {}, "", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_cluster->Bootstrap = c.bootstrap;
    m_fake.calls.clear();
    m_fake.answers = c.answers;
    const Status status = Clean().Run();
    if (c.want.empty()) {
      EXPECT_TRUE(status) << status.error().Message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.want);
    }
    ASSERT_EQ(m_fake.calls.size(), c.calls);
    // Eight calls mean that clean went through to the end, so the whole sequence is compared; for
    // rows that stop early the count is enough.
    if (c.calls == 8) {
      std::vector<std::string> want = LabelCalls("-");
      want.push_back("delete -f " + Deploy("kelp-clusterrole.yaml"));
      // The credential is the one manifest whose file name depends on the mode.
      want.push_back("delete -f " + Deploy(c.bootstrap ? "bootstrap-secret.yaml" : "kelp-sa-secret.yaml"));
      want.push_back("delete -f " + Deploy("kelp-clusterrolebinding.yaml"));
      want.push_back("delete -f " + Deploy("kelp-clusterrole-aggregation.yaml"));
      EXPECT_EQ(m_fake.calls, want);
    }
  }
  // The list grows over the rows, since it is not cleared; the first entry comes from the first
  // row.
  EXPECT_EQ(m_fake.kubeconfigs.front(), "~/.kube/config");
  EXPECT_EQ(m_out.str(), "") << "clean prints nothing of its own";
  // No setup ran in this test, so the manifests clean names do not exist. It uses their paths
  // alone and must not create the directory.
  EXPECT_FALSE(fs::exists(m_dir / "deploy")) << "clean writes no files";
}

// kubectl does whatever the manifests say, so setup and clean refuse a directory or file that
// someone else could have changed, and do so before the first call. Each row arranges one such
// state; the last one shows that a missing directory is no reason for clean to refuse.
TEST_F(ClusterTest, ManifestsOnlyFromPrivateDirectories) {
  // Giving a file to another user takes root, so the rows that do it are skipped for ordinary
  // users.
  const bool root = ::geteuid() == 0;
  const std::string deploy = Deploy("");
  // The error messages name the directory without the slash that Deploy("") leaves at the end.
  const std::string dir = deploy.substr(0, deploy.size() - 1);
  const std::string planted = Deploy("kelp-sa-secret.yaml");
  struct Case {
    const char* name;
    bool clean;
    std::function<void()> arrange;
    std::string want;  // empty: success
    bool needsRoot;
  };
  // The modes are set with chmod after the directory exists, because the umask would take bits
  // away from a mode given at creation.
  const Case cases[] = {
      {"setup in a directory all can write", false,
       [&] { fs::create_directory(dir), ::chmod(dir.c_str(), 0777); },
       dir +
           " can be written by group or others (mode 0777); kelpctl keeps the manifests kubectl applies and "
           "deletes only in private directories: chmod 700 " +
           dir,
       false},
      {"clean in a directory its group can write", true,
       [&] { fs::create_directory(dir), ::chmod(dir.c_str(), 0775); },
       dir +
           " can be written by group or others (mode 0775); kelpctl keeps the manifests kubectl applies and "
           "deletes only in private directories: chmod 700 " +
           dir,
       false},
      {"clean of a manifest that is a link", true,
       [&] {
         fs::create_directory(dir);
         fs::create_symlink("/etc/hostname", planted);
       },
       planted + " is not a regular file; kelpctl hands kubectl only manifests it wrote itself: remove it",
       false},
      {"clean of a manifest another user planted", true,
       [&] {
         fs::create_directory(dir);
         std::ofstream(planted) << "kind: Namespace\n";
         // Inside a lambda an ASSERT returns from the lambda alone; the test goes on, already
         // marked as failed.
         ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
       },
       planted +
           " belongs to another user (uid 65534); kelpctl hands kubectl only manifests it wrote itself: "
           "remove it",
       true},
      {"setup in a directory of another user", false,
       [&] {
         fs::create_directory(dir);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       dir +
           " belongs to another user (uid 65534); kelpctl keeps the manifests kubectl applies and deletes "
           "only "
           "in directories of its own: chown 0 " +
           dir + ", or remove it",
       true},
      {"clean without a deploy directory", true, [] {}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    // Clears the state the previous row arranged, its loosened modes and foreign owners included.
    fs::remove_all(dir);
    m_fake.calls.clear();
    c.arrange();
    const Status status = c.clean ? Clean().Run() : MakeSetup().Run();
    if (c.want.empty()) {
      EXPECT_TRUE(status) << status.error().Message();
      EXPECT_EQ(m_fake.calls.size(), 8u);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.want);
      EXPECT_EQ(m_fake.calls, std::vector<std::string>{}) << "refused before any kubectl call";
    }
  }
}

TEST_F(ClusterTest, SetupMakesThePrivateDirectoryWhateverTheUmask) {
  // A umask of 0 takes no bits away, so the modes checked below are the ones setup asks for
  // itself. The umask belongs to the whole process and is put back before the first ASSERT, which
  // could otherwise leave the function with it still at 0.
  const mode_t before = ::umask(0);
  const Status status = MakeSetup().Run();
  ::umask(before);
  ASSERT_TRUE(status) << status.error().Message();
  // The directory is closed to others although its manifests may be read by the group; the
  // kubeconfig is for its owner alone.
  EXPECT_EQ(Mode(m_dir / "deploy"), 0700u);
  EXPECT_EQ(Mode(Deploy("kelp-clusterrole.yaml")), 0640u);
  EXPECT_EQ(Mode(Deploy("kubeconfig")), 0600u);
}

// As with setup, the token id counts in bootstrap mode alone: the same seven characters are an
// error there and ignored otherwise. Validate words the errors for a missing id or kubeconfig
// differently from setup, so the texts cannot be shared.
TEST_F(ClusterTest, ValidateChecks) {
  struct Case {
    const char* name;
    bool bootstrap;
    std::string id;
    std::string kubeconfig;
    std::string want;
  };
  const Case cases[] = {
      {"bootstrap without id", true, "", "k", "bootstrap token id can't be empty when bootstrap mode"},
      {"bootstrap with 7 characters", true, "abcdefg", "k", "the bootstrap-token-id's length must be 6"},
      {"id ignored outside bootstrap", false, "abcdefg", "k", ""},
      {"no kubeconfig", false, "", "", "kubeconfig can't be empty"},
      {"valid bootstrap", true, "abcdef", "k", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_cluster->Bootstrap = c.bootstrap;
    m_cluster->Kubeconfig = c.kubeconfig;
    const Status status = Validator(c.id).Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.want);
    }
  }
}

// Validate asks for the objects one by one and stops at the first that is missing. In bootstrap
// mode it looks for the token Secret and the approver before the two ClusterRoles, so a missing
// approver ends the run after two calls.
TEST_F(ClusterTest, ValidateRun) {
  struct Case {
    const char* name;
    bool bootstrap;
    std::map<std::string, FakeKubectl::Answer> answers;
    std::vector<std::string> calls;
    std::string want;  // empty: success
  };
  const std::string approverMissing =
      "Error from server (NotFound): deployments.apps \"kelp-approver\" not found\n";
  const Case cases[] = {
      {"service account mode",
       false,
       {},
       {"get clusterrole system:kelp", "get clusterrole system:kelp-aggregation"},
       ""},
      {"bootstrap mode",
       true,
       {},
       {"get -n kube-system secret bootstrap-token-abcdef", "get -n kube-system deploy kelp-approver",
        "get clusterrole system:kelp", "get clusterrole system:kelp-aggregation"},
       ""},
      {"bootstrap needs the approver add-on",
       true,
       {{"get -n kube-system deploy kelp-approver", {approverMissing, "exit status 1"}}},
       {"get -n kube-system secret bootstrap-token-abcdef", "get -n kube-system deploy kelp-approver"},
       "exit status 1: " + approverMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_out.str("");
    m_fake.calls.clear();
    // Cleared for each row, so that the single entry expected below means one runner per run.
    m_fake.kubeconfigs.clear();
    m_fake.answers = c.answers;
    m_cluster->Bootstrap = c.bootstrap;
    // The id is passed in service account mode too, where the expected calls show that it is not
    // used.
    const Status status = Validator("abcdef").Run();
    EXPECT_EQ(m_fake.calls, c.calls);
    if (c.want.empty()) {
      ASSERT_TRUE(status);
      EXPECT_EQ(m_out.str(), "validate successfully");
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().Message(), c.want);
      EXPECT_EQ(m_out.str(), "");
    }
    // Validate expands "~" before handing the path to kubectl.
    ASSERT_EQ(m_fake.kubeconfigs.size(), 1u);
    EXPECT_NE(m_fake.kubeconfigs[0].front(), '~');
    EXPECT_TRUE(m_fake.kubeconfigs[0].ends_with("/.kube/config"));
  }
}

// The deploy manifests are YAML Kubernetes objects, and the role label of
// the label calls is the one the manifests carry and select.
TEST_F(ClusterTest, DeployManifestsCarryTheRoleLabel) {
  // Old or new cluster and bootstrap or service account are independent choices, so these two
  // opposite combinations together cover every manifest. The aggregation manifest is in both lists
  // and is looked at twice.
  std::vector<assets::Asset> all = ClusterAssets(false, false, Deploy(""));
  for (auto& asset : ClusterAssets(true, true, Deploy(""))) all.push_back(std::move(asset));
  // One set of values serves all the templates, whichever of them a manifest uses.
  const assets::TextMap data = {{"bootstrapTokenID", "abcdef"},
                                {"bootstrapTokenSecret", "0123456789abcdef"},
                                {"apiserver", "https://a:6443"},
                                {"clusterCA", "Q0E="},
                                {"tokenSecret", "t"}};
  const std::string key = assets::RoleLabelKey();
  std::set<std::string> checked;
  for (const auto& asset : all) {
    SCOPED_TRACE(asset.SourcePath);
    const auto rendered = asset.Execute(data);
    ASSERT_TRUE(rendered);
    std::ostringstream text;
    text << rendered->Reader->rdbuf();
    // A manifest may hold several documents, and each must be a named object with an apiVersion.
    for (const YAML::Node& doc : YAML::LoadAll(text.str())) {
      EXPECT_TRUE(doc["apiVersion"].IsScalar());
      EXPECT_FALSE(doc["metadata"]["name"].as<std::string>().empty());
      const std::string name = doc["metadata"]["name"].as<std::string>();
      if (name == "system:kelp") {
        // The aggregated ClusterRole collects rules by this label. If the key here and the one in
        // the selector differed, the rules would silently be left out.
        EXPECT_EQ(doc["metadata"]["labels"][key].as<std::string>(), "true");
        checked.insert(asset.SourcePath);
      }
      if (name == "system:kelp-aggregation") {
        EXPECT_EQ(doc["aggregationRule"]["clusterRoleSelectors"][0]["matchLabels"][key].as<std::string>(),
                  "true");
        checked.insert(asset.SourcePath);
      }
    }
  }
  // Both ClusterRoles, in either cluster age, and the aggregation were seen.
  EXPECT_EQ(checked,
            (std::set<std::string>{"deploy/kelp-clusterrole.yaml", "deploy/kelp-clusterrole-1-13.yaml",
                                   "deploy/kelp-clusterrole-aggregation.yaml"}));
}

// Runs complete command lines and checks what the user gets: the message with a line break on the
// error stream, nothing on standard output, and exit code 255. Being whole lines, they also cover
// the reordering of arguments, as when --kubeconfig stands before "cluster".
TEST(ClusterCommandTest, ErrorsReachTheUserWithExitCode255) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"cluster", "setup"}, "cluster ca path can't be empty\n"},
      {{"cluster", "setup", "--bootstrap", "--cluster-ca-path", "ca", "--bootstrap-token-id", "abcde",
        "--bootstrap-token-secret", "0123456789abcdef"},
       "the bootstrap-token-id's length must be 6\n"},
      // Options of the cluster command are accepted after the subcommand.
      {{"cluster", "setup", "--cluster-ca-path", "ca", "--apiserver-address", "a", "--kubeconfig", "k",
        "--kubernetes-version", "1.13", "extra", "args"},
       "invalid kubernetes version: illegal version string \"1.13\"\n"},
      {{"cluster", "--kubernetes-version", "x", "clean"},
       "invalid kubernetes version: could not parse \"x\" as version\n"},
      {{"cluster", "validate", "--bootstrap", "--bootstrap-token-id", "abcdefg", "--kubeconfig", "k"},
       "the bootstrap-token-id's length must be 6\n"},
      // The cluster command's own --kubeconfig takes the value wherever it
      // stands: validate then expands it and fails on the "~user" form.
      {{"--kubeconfig", "~user/k", "cluster", "validate"}, "cannot expand user-specific home dir\n"},
      {{"cluster", "--kubeconfig", "~user/k", "validate"}, "cannot expand user-specific home dir\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // Goes through the real runner factory, not the fake, so a row added here has to fail before
    // kubectl would be started.
    const auto result = testing::RunCommand(c.args);
    EXPECT_EQ(result.Code, 255);
    EXPECT_EQ(result.Err, c.want);
    EXPECT_EQ(result.Out, "");
  }
}

TEST(ClusterCommandTest, BootstrapTokenSecretFromTheEnvironment) {
  // The secret's checks show which value setup took; they come before any
  // kubectl call.
  const std::vector<std::string> base = {
      "cluster", "setup", "--bootstrap", "--cluster-ca-path", "ca", "--bootstrap-token-id", "abcdef"};
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::vector<std::string> flag;
    std::string want;
  };
  // The message tells which secret was used, as the checks run in a fixed order. A complaint about
  // the apiserver means that 16 characters were accepted, one about the length means that "short"
  // was taken, and one about an empty value means that there was no secret or an empty flag
  // replaced the one from the environment.
  const Case cases[] = {
      {"neither",
       std::nullopt,
       {},
       "the bootstrap-token-id and bootstrap-token-secret must can't be empty when boostrap mode\n"},
      {"the environment alone", "0123456789abcdef", {}, "the apiserver address must can't be empty\n"},
      {"a wrong one from the environment", "short", {}, "the bootstrap-token-secret's length must be 16\n"},
      {"the flag wins",
       "0123456789abcdef",
       {"--bootstrap-token-secret", "short"},
       "the bootstrap-token-secret's length must be 16\n"},
      {"an empty flag wins too",
       "0123456789abcdef",
       {"--bootstrap-token-secret="},
       "the bootstrap-token-id and bootstrap-token-secret must can't be empty when boostrap mode\n"},
      {"the flag alone",
       std::nullopt,
       {"--bootstrap-token-secret", "0123456789abcdef"},
       "the apiserver address must can't be empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one row, so that the variable set for it does not reach the next.
    kelp::testing::ScopedProcessEnv env(kBootstrapTokenSecretEnv, c.env);
    std::vector<std::string> args = base;
    // "--bootstrap-token-secret=" is split into the option and an empty value before parsing; that
    // is how an empty flag can count as given and win over the environment.
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    const auto result = testing::RunCommand(args);
    EXPECT_EQ(result.Code, 255);
    EXPECT_EQ(result.Err, c.want);
  }
}

}  // namespace
}  // namespace kelp::cmd::cluster
