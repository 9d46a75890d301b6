/*
 * Checks how a home directory is picked from environment variables, how a leading tilde is
 * expanded with it, and when a home owned by another user is refused. Each test walks a table of
 * cases and passes the variables in through FakeEnv, so those of the real process play no part.
 * Ranking and ownership depend on the file system, so those tests build real directories under
 * m_dir, while tilde expansion uses made-up paths.
 */
#include "pkg/util/homedir/homedir.hpp"

#include "base/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace kelp::util::homedir {
namespace {

namespace fs = std::filesystem;

// The map moves into the lambda, so the lookup stays valid after the caller's map is gone. A name
// mapped to empty text counts as set, unlike an absent name, which gives nullopt.
EnvLookup FakeEnv(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

class HomeDirTest : public kelp::testing::TempDirTest {
 protected:
  void TearDown() override {
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add);
    TempDirTest::TearDown();
  }
  // A directory under the test root; with a kubeconfig when asked.
  std::string Dir(const std::string& name, bool withKubeconfig = false, bool writable = true) {
    const fs::path dir = m_dir / name;
    fs::create_directories(dir);
    if (withKubeconfig) {
      fs::create_directories(dir / ".kube");
      std::ofstream(dir / ".kube" / "config") << "apiVersion: v1\n";
    }
    // Must come last: without write permission an ordinary user could no longer create .kube
    // inside. An empty 0555 directory can still be removed, because removal needs write permission
    // on its parent.
    if (!writable) ::chmod(dir.c_str(), 0555);
    return dir.string();
  }
};

TEST_F(HomeDirTest, ChoosesAmongTheCandidates) {
  const std::string plain = Dir("plain");
  const std::string withKube = Dir("with-kube", true);
  const std::string readOnly = Dir("read-only", false, false);
  const std::string missing = (m_dir / "missing").string();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // HOMEDRIVE and HOMEPATH are joined as plain text: m_dir plus "/with-kube" gives withKube. The
  // HOMEDRIVE-alone case names the directory that has a kubeconfig, so it would win if it counted
  // by itself.
  const Case cases[] = {
      {"only HOME", {{"HOME", plain}}, plain},
      {"kubeconfig under USERPROFILE wins", {{"HOME", plain}, {"USERPROFILE", withKube}}, withKube},
      {"kubeconfig under HOMEDRIVE+HOMEPATH",
       {{"HOME", plain}, {"HOMEDRIVE", m_dir.string()}, {"HOMEPATH", "/with-kube"}},
       withKube},
      {"HOMEDRIVE alone is no candidate", {{"HOMEDRIVE", withKube}, {"USERPROFILE", plain}}, plain},
      {"writable before read-only", {{"HOME", readOnly}, {"USERPROFILE", plain}}, plain},
      {"existing before missing", {{"HOME", missing}, {"USERPROFILE", readOnly}}, readOnly},
      {"first set when none exists", {{"USERPROFILE", missing}}, missing},
      {"nothing set", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HomeDirFrom(FakeEnv(c.env)), c.want);
  }
}

TEST(ExpandTest, ExpandsOnlyALeadingTilde) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string path;
    std::string want;
    std::string wantError;
  };
  // The joined path is tidied: "/h/" with "~/x//y" gives "/h/x/y". A backslash after the tilde
  // also allows expansion but stays in the name, hence "/h/\x".
  const Case cases[] = {
      {"empty", {{"HOME", "/h"}}, "", "", ""},
      {"no tilde", {{"HOME", "/h"}}, "/etc/x", "/etc/x", ""},
      {"tilde alone", {{"HOME", "/h"}}, "~", "/h", ""},
      {"tilde slash name", {{"HOME", "/h/"}}, "~/x//y", "/h/x/y", ""},
      {"tilde backslash", {{"HOME", "/h"}}, "~\\x", "/h/\\x", ""},
      {"USERPROFILE when no HOME", {{"USERPROFILE", "/u"}}, "~/x", "/u/x", ""},
      {"HOMEDRIVE and HOMEPATH last", {{"HOMEDRIVE", "/d"}, {"HOMEPATH", "/p"}}, "~/x", "/d/p/x", ""},
      {"user name", {{"HOME", "/h"}}, "~bob/x", "", "cannot expand user-specific home dir"},
      {"no home at all", {}, "~/x", "", "HOMEDRIVE, HOMEPATH, or USERPROFILE are blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ExpandFrom(c.path, FakeEnv(c.env));
    if (c.wantError.empty()) {
      // Fatal, because reading *got needs a value; a failure here also skips the remaining cases.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.wantError);
    }
  }
}

TEST_F(HomeDirTest, DefaultKubeconfigOnlyInAHomeOfOnesOwn) {
  const std::string own = Dir("own");
  const std::string theirs = Dir("theirs");
  const bool root = ::geteuid() == 0;
  if (root) {
    // Giving a directory away takes root privileges. For other users theirs stays their own, so
    // the third case then expects success and the refusal is exercised only as root.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  struct Case {
    const char* name;
    std::string home;
    std::string kubeconfig;
    std::string want;  // empty: allowed
  };
  const Case cases[] = {
      {"own home", own, "", ""},
      {"another user's home with --kubeconfig", theirs, "/k", ""},
      {"another user's home without", theirs, "",
       root
           ? "the home directory " + theirs +
                 " belongs to another user (uid 65534): give --kubeconfig, so that kubectl does not use that "
                 "user's kubeconfig"
           : ""},
      {"a home that is not there", (m_dir / "missing").string(), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = RequireKubeconfigOutsideOwnHomeFrom(c.kubeconfig, FakeEnv({{"HOME", c.home}}));
    EXPECT_EQ(status ? "" : status.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace kelp::util::homedir
