/*
 * Exercises the Windows LookPath and RunChild with a batch file in place of kubectl. The fixture
 * writes kubectl.cmd into a bin directory before each test; one test finds it through path lists
 * and PATHEXT, the other starts it and reads its echoed lines to see which arguments, variables
 * and streams the child got. Both tests change variables of the test process itself, so each first
 * sets the ones it relies on.
 */
#include "pkg/util/kubectl/child_process.hpp"

#include "pkg/util/kubectl/kubectl.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

namespace kelp::util::kubectl {
namespace {

namespace fs = std::filesystem;

// A kubectl stand-in: a batch file that prints what it was given and ends
// with status 3.
constexpr const char* kStandIn =
    "@echo off\r\n"
    "echo args=%*\r\n"
    "echo kubeconfig=%KUBECONFIG%\r\n"
    "if defined HOMEPATH (echo home=set) else (echo home=unset)\r\n"
    "if defined SystemRoot (echo root=set) else (echo root=unset)\r\n"
    "echo warning 1>&2\r\n"
    "exit /b 3\r\n";

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("kelp-child-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(m_dir / "bin");
    // Binary mode keeps each \r\n of the script from being written as \r\r\n.
    std::ofstream(m_dir / "bin" / "kubectl.cmd", std::ios::binary) << kStandIn;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  std::string Bin() const { return (m_dir / "bin").string(); }

  fs::path m_dir;
};

TEST_F(ChildProcessTest, LooksUpProgramsWithTheirSuffixesInAbsoluteDirectoriesOnly) {
  ::SetEnvironmentVariableW(L"PATHEXT", nullptr);
  ::_putenv_s("PATHEXT", ".COM;.EXE;.CMD");
  // The relative entry is skipped, then Bin() is tried with .com, .exe and .cmd in turn.
  // ProgramSuffixes lowercases PATHEXT, so the result ends in .cmd although the list says .CMD.
  const Expected<std::string> found = LookPath("kubectl", "relative;" + Bin());
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(*found, Bin() + "\\kubectl.cmd");

  // A name holding a separator bypasses the path list, here empty, but still gets its suffix
  // added.
  const Expected<std::string> named = LookPath(Bin() + "\\kubectl", "");
  ASSERT_TRUE(named) << named.error().Message();
  EXPECT_EQ(*named, Bin() + "\\kubectl.cmd");

  const struct {
    const char* name;
    std::string pathList;
  } missing[] = {
      {"empty PATH", ""},
      {"only a relative directory", "bin"},
      {"a directory without it", m_dir.string()},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> none = LookPath("kubectl", c.pathList);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "exec: \"kubectl\": executable file not found in %PATH%");
  }

  ::_putenv_s("PATHEXT", ".EXE");
  EXPECT_FALSE(LookPath("kubectl", Bin())) << "a .cmd file is no program without .CMD in PATHEXT";
}

// HOMEPATH is set in the parent so that home=unset shows the child did not inherit its
// environment.
TEST_F(ChildProcessTest, RunsWithOnlyKubeconfigAndSystemRootAndReportsTheExitStatus) {
  ::SetEnvironmentVariableW(L"HOMEPATH", L"\\Users\\someone");
  const std::string path = Bin() + "\\kubectl.cmd";
  const std::vector<std::string> args = {"get", "node", "a b"};

  const ChildResult shared = RunChild(path, args, "", "KUBECONFIG=C:\\kube\\config", false);
  EXPECT_EQ(shared.Failure, "exit status 3");
  // Only the argument with a space is quoted, and %* echoes the quotes too.
  EXPECT_NE(shared.Output.find("args=get node \"a b\""), std::string::npos) << shared.Output;
  EXPECT_NE(shared.Output.find("kubeconfig=C:\\kube\\config"), std::string::npos) << shared.Output;
  EXPECT_NE(shared.Output.find("home=unset"), std::string::npos) << shared.Output;
  EXPECT_NE(shared.Output.find("root=set"), std::string::npos) << shared.Output;
  EXPECT_NE(shared.Output.find("warning"), std::string::npos) << "standard error shares the pipe";
  EXPECT_TRUE(shared.Errors.empty());

  // The pipe is read as raw bytes, so an empty KUBECONFIG leaves just the label followed by the
  // line's own \r\n.
  const ChildResult separate = RunChild(path, args, m_dir.string(), "KUBECONFIG=", true);
  EXPECT_EQ(separate.Failure, "exit status 3");
  EXPECT_NE(separate.Output.find("kubeconfig=\r\n"), std::string::npos) << separate.Output;
  EXPECT_EQ(separate.Output.find("warning"), std::string::npos) << separate.Output;
  EXPECT_NE(separate.Errors.find("warning"), std::string::npos) << separate.Errors;

  // No kubectl.exe exists, so the start itself fails. Only the prefix is compared, because the
  // rest is the system's own message text.
  const ChildResult absent = RunChild(Bin() + "\\kubectl.exe", args, "", "KUBECONFIG=", false);
  EXPECT_TRUE(absent.Failure.starts_with("fork/exec " + Bin() + "\\kubectl.exe: ")) << absent.Failure;
}

}  // namespace
}  // namespace kelp::util::kubectl
