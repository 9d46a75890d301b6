/*
 * Drives the kubectl runner against a small shell script put first on PATH, and checks the text
 * helpers on literal output without starting a process. A runner test installs a script, calls the
 * runner, then compares the returned result with the files the script recorded and with whatever
 * reached the process's output stream. The records are overwritten by each start of the script, so
 * they describe the latest run and have to be read before the next one. The environment, the
 * working directory, signal dispositions and the output stream belong to the whole process, so
 * each change is undone before the test ends.
 */
#include "pkg/util/kubectl/kubectl.hpp"

#include "base/testing/process_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "pkg/util/cmd/broken_pipes.hpp"
#include "pkg/util/cmd/process_streams.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelp::util::kubectl {
namespace {

namespace fs = std::filesystem;
using kelp::testing::ReadFile;

// The stream is a temporary, so the file is written and closed before its mode changes and before
// anything runs it; Linux refuses to execute a file still open for writing. The permissions call
// replaces the whole mode, giving 0744.
void WriteExecutable(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A directory with a fake kubectl that records its arguments, environment,
// standard input and working directory in the directory, then runs the
// case's script body. The child has no PATH, so the script calls programs
// by absolute path. The test runs in "work" with HOME set to "home".
class KubectlRunnerTest : public kelp::testing::TempDirTest {
 protected:
  // The base class has to run first because it provides m_dir, from which the other paths are
  // built. The previous directory and streams are saved before they are replaced, since TearDown
  // restores exactly those.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    // The child reports its working directory resolved; so must the test.
    m_dir = fs::canonical(m_dir);
    m_bin = m_dir / "bin";
    m_home = m_dir / "home";
    m_work = m_dir / "work";
    for (const auto& d : {m_bin, m_home, m_work}) fs::create_directory(d);
    // The fake's directory comes first, so a kubectl installed on the machine is not found
    // instead.
    m_path.emplace("PATH", m_bin.string() + ":/usr/bin:/bin");
    // Present only to be missing from the child: a runner that passed its own environment on would
    // show this variable in the recorded one.
    m_proxy.emplace("HTTPS_PROXY", "http://proxy.invalid:3128");
    m_homeEnv.emplace("HOME", m_home.string());
    m_previousDir = fs::current_path();
    fs::current_path(m_work);
    // The whole struct is copied, then only Out is redirected, so anything the runner shows lands
    // in m_out.
    m_saved = cmd::Process();
    cmd::Process().Out = &m_out;
  }
  // Undoes SetUp in reverse. The streams go back first because Out points into this fixture and
  // would dangle once it is destroyed, and the process leaves the temporary directory before the
  // base class tears it down.
  void TearDown() override {
    cmd::Process() = m_saved;
    fs::current_path(m_previousDir);
    m_homeEnv.reset();
    m_proxy.reset();
    m_path.reset();
    TempDirTest::TearDown();
  }

  fs::path Kubectl() const { return m_bin / "kubectl"; }

  // Recording comes before the body, so the files exist even when the body exits with an error or
  // kills the shell. `$$` is the shell's own process number, so the /proc entries describe the
  // process the runner started, not the cat or readlink that reads them. Arguments are written one
  // per line, which keeps an argument with spaces recognisable as one.
  void InstallFake(const std::string& body) {
    const std::string record = m_dir.string();
    WriteExecutable(Kubectl(),
                    "#!/bin/sh\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                        record +
                        "/args'\n"
                        "/bin/cat /proc/$$/environ > '" +
                        record +
                        "/env'\n"
                        "/bin/readlink /proc/$$/fd/0 > '" +
                        record +
                        "/stdin'\n"
                        "/bin/readlink /proc/$$/cwd > '" +
                        record + "/cwd'\n" + body + "\n");
  }

  // The redirection creates the file even when there are no arguments, so its existence proves a
  // start. It is not removed between runs: this tells whether the fake ran at any time in the
  // test.
  bool Ran() const { return fs::exists(m_dir / "args"); }
  std::string Args() const { return ReadFile(m_dir / "args"); }
  // The raw form the kernel gives: each variable ends with a NUL byte, which expected values must
  // include.
  std::string Env() const { return ReadFile(m_dir / "env"); }
  std::string Stdin() const { return ReadFile(m_dir / "stdin"); }
  std::string Cwd() const { return ReadFile(m_dir / "cwd"); }

  fs::path m_bin;
  fs::path m_home;
  fs::path m_work;
  fs::path m_previousDir;
  // Text accumulates over several calls, so a test that checks them one by one empties it in
  // between.
  std::ostringstream m_out;
  // Optional because the values depend on m_dir, known only in SetUp, and because TearDown picks
  // the moment each variable is restored.
  std::optional<testing::ScopedProcessEnv> m_path;
  std::optional<testing::ScopedProcessEnv> m_proxy;
  std::optional<testing::ScopedProcessEnv> m_homeEnv;
  cmd::ProcessStreams m_saved{};
};

TEST_F(KubectlRunnerTest, PassesArgumentsAndOnlyTheKubeconfigVariable) {
  InstallFake("echo ok");
  const std::string work = m_work.string();
  struct Case {
    const char* name;
    std::string kubeconfig;
    std::vector<std::string> args;
    std::string wantKubeconfig;
  };
  // In the last case the list splits at ":" into "kc", "/abs/kc", an empty entry and "../up". The
  // two relative entries get the working directory in front, the absolute and the empty one stay,
  // and ".." is kept as written, not resolved.
  const Case cases[] = {
      {"tilde not expanded, anchored to the working directory",
       "~/.kube/config",
       {"get", "secret", "kelp-secret", "-n", "kube-system", "-o=jsonpath='{.data.token}'"},
       work + "/~/.kube/config"},
      {"empty kubeconfig still set", "", {"label", "clusterrole", "system:node", "a/b=true"}, ""},
      {"spaces stay inside one argument", "/k c", {"apply", "-f", "/dir with space/x.yaml"}, "/k c"},
      {"each relative entry of a list anchored",
       "kc:/abs/kc::../up",
       {"get", "ns"},
       work + "/kc:/abs/kc::" + work + "/../up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kubectlCmd runner(c.kubeconfig, false, nullptr, nullptr);
    const KubectlOutput result = runner.RunWithResult(c.args);
    ASSERT_TRUE(result.Exit) << result.Exit.error().Message();
    EXPECT_EQ(result.Output, "ok\n");
    // One line per argument, matching the fake's record: "/dir with space/x.yaml" must come back
    // as a single line.
    std::string wantArgs;
    for (const auto& a : c.args) wantArgs += a + "\n";
    EXPECT_EQ(Args(), wantArgs);
    // Comparing the whole block, not searching it, is what proves there is exactly one variable;
    // PATH, HOME or HTTPS_PROXY leaking through would make it longer.
    EXPECT_EQ(Env(), "KUBECONFIG=" + c.wantKubeconfig + std::string(1, '\0'));
    EXPECT_EQ(Stdin(), "/dev/null\n");
    EXPECT_EQ(Cwd(), m_home.string() + "\n") << "kubectl runs in the home directory";
  }
  EXPECT_TRUE(m_out.str().empty()) << "RunWithResult shows nothing";
}

TEST_F(KubectlRunnerTest, WhereKubectlRunsWithoutAUsableHome) {
  // Without an absolute home kelpctl keeps its files relative to the
  // working directory, so kubectl must run there to find them; with a home
  // it cannot use, kubectl runs in "/" and relative paths are anchored.
  InstallFake("echo ok");
  const std::string work = m_work.string();
  // A colon separates the entries of KUBECONFIG, so a path below this directory cannot be written
  // into the list without being cut in two.
  const std::string colonWork = (m_dir / "a:b").string();
  fs::create_directory(colonWork);
  struct Case {
    const char* name;
    std::string home;
    std::string cwd;
    std::string kubeconfig;
    std::string wantCwd;
    std::string wantKubeconfig;
  };
  // "kc" stays relative only where kubectl runs in the working directory itself, otherwise it
  // becomes work + "/kc". With the colon directory even a usable home is given up for "kc:/abs",
  // as "kc" cannot be anchored, while "/abs" alone needs no anchoring and so still runs in the
  // home.
  std::vector<Case> cases = {
      {"no home", "", work, "kc", work, "kc"},
      {"relative home", "rel", work, "kc", work, "kc"},
      {"missing home", (m_dir / "missing").string(), work, "kc", "/", work + "/kc"},
      {"home is a file", Kubectl().string(), work, "kc", "/", work + "/kc"},
      {"colon in the working directory", m_home.string(), colonWork, "kc:/abs", colonWork, "kc:/abs"},
      {"colon, absolute kubeconfig", m_home.string(), colonWork, "/abs", m_home.string(), "/abs"},
  };
  // Giving a directory to another user takes root, so this case exists only then. The directory is
  // there and root could enter it, yet it is expected to be turned down for its owner, leaving
  // "/".
  if (::geteuid() == 0) {
    // root under sudo, with the user's HOME kept.
    const fs::path other = m_dir / "other";
    fs::create_directory(other);
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    cases.push_back({"another user's home", other.string(), work, "kc", "/", work + "/kc"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overrides the fixture's HOME for one case and puts it back at the end of the iteration.
    testing::ScopedProcessEnv homeEnv("HOME", c.home);
    fs::current_path(c.cwd);
    kubectlCmd runner(c.kubeconfig, false, nullptr, nullptr);
    ASSERT_TRUE(runner.RunWithResult({"get"}).Exit);
    EXPECT_EQ(Cwd(), c.wantCwd + "\n");
    EXPECT_EQ(Env(), "KUBECONFIG=" + c.wantKubeconfig + std::string(1, '\0'));
  }
}

TEST_F(KubectlRunnerTest, InheritedIgnoredSignalsStayIgnored) {
  // Started under nohup or as a background job, kelpctl ignores SIGHUP or
  // SIGINT; kubectl must too, or it dies halfway through an apply.
  InstallFake("/bin/grep SigIgn /proc/$$/status");
  // An ignored signal stays ignored across exec, whereas a handler would be reset to the default,
  // so SIG_IGN is the disposition a child can inherit.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldInt {};
  struct sigaction oldHup {};
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &oldInt), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &oldHup), 0);
  kubectlCmd runner("/k", false, nullptr, nullptr);
  // The old dispositions return straight after this call and before the assertions, because a
  // failing ASSERT leaves the function and would keep both signals ignored for later tests.
  const KubectlOutput result = runner.RunWithResult({"get"});
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  ASSERT_TRUE(result.Exit) << result.Exit.error().Message();
  ASSERT_TRUE(result.Output.starts_with("SigIgn:")) << result.Output;
  // Skips the seven characters of "SigIgn:" and reads the rest as hexadecimal; stoull passes over
  // the leading blank and stops at the line end.
  const unsigned long long ignored = std::stoull(result.Output.substr(7), nullptr, 16);
  // Signal n is bit n - 1 of the mask. SIGHUP is 1 and SIGINT is 2, so with both ignored the
  // lowest two bits are set and the last hex digit is 3, 7, b or f.
  EXPECT_NE(ignored & (1ull << (SIGINT - 1)), 0u) << result.Output;
  EXPECT_NE(ignored & (1ull << (SIGHUP - 1)), 0u) << result.Output;
}

TEST_F(KubectlRunnerTest, BrokenPipesAreIgnoredByKelpctlOnly) {
  // kelpctl ignores SIGPIPE to report a closed output itself; kubectl gets
  // SIGPIPE back as kelpctl found it at start.
  InstallFake("/bin/grep SigIgn /proc/$$/status");
  // Must be read before IgnoreBrokenPipes changes it. The expectations below follow this value
  // instead of assuming the default, so the test also holds when the test program was itself
  // started with SIGPIPE ignored.
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  util::cmd::IgnoreBrokenPipes();
  kubectlCmd runner("/k", false, nullptr, nullptr);
  const KubectlOutput result = runner.RunWithResult({"get"});
  // Filled by the call that restores the old disposition, so one step both cleans up and captures
  // what was in force during the run.
  struct sigaction now {};
  ::sigaction(SIGPIPE, &before, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN) << "kelpctl itself ignores it";
  ASSERT_TRUE(result.Exit) << result.Exit.error().Message();
  ASSERT_TRUE(result.Output.starts_with("SigIgn:")) << result.Output;
  const unsigned long long ignored = std::stoull(result.Output.substr(7), nullptr, 16);
  // SIGPIPE is 13 on Linux, so its bit is 0x1000. The child's bit has to match the state before
  // the call, not the ignored state of the parent.
  EXPECT_EQ((ignored & (1ull << (SIGPIPE - 1))) != 0, before.sa_handler == SIG_IGN) << result.Output;
  EXPECT_EQ(util::cmd::StartedIgnoringBrokenPipes(), before.sa_handler == SIG_IGN);
}

TEST_F(KubectlRunnerTest, OutcomesOfTheChild) {
  // Run and RunWithResult see both streams in one pipe, in the order
  // written; RunWithStreams reads them apart.
  struct Case {
    const char* name;
    std::string body;
    std::string wantOutput;
    std::string wantStdout;
    std::string wantStderr;
    std::string wantError;  // empty: success
  };
  // The messages hold double quotes but no single ones, so a case can put them between single
  // quotes in the script and print them unchanged with '%s'.
  const std::string exists =
      "Error from server (AlreadyExists): clusterroles \"system:kelp\" already exists\n";
  const std::string forbidden =
      "Error from server (Forbidden): error when creating \"f\": secrets is forbidden\n";
  // NUL bytes, the same as /dev/zero yields. Both streams carry identical bytes, so the combined
  // text is predictable however the two writes interleave.
  const std::string megabyte(1000000, '\0');
  // The forgiven case exits with 1 but expects success, because its only error line says "already
  // exists"; with the forbidden line added, one line lacks the phrase and the exit status stands.
  // The XCPU case turns core files off first, since that signal dumps core by default.
  const Case cases[] = {
      {"output of both streams in order", "echo out1; echo err1 >&2; echo out2", "out1\nerr1\nout2\n",
       "out1\nout2\n", "err1\n", ""},
      {"a warning beside the value", "echo 'Warning: v1 Secret is deprecated' >&2; printf \"'dG9r'\"",
       "Warning: v1 Secret is deprecated\n'dG9r'", "'dG9r'", "Warning: v1 Secret is deprecated\n", ""},
      {"non-zero exit", "echo 'Error from server (NotFound): secrets \"x\" not found' >&2; exit 1",
       "Error from server (NotFound): secrets \"x\" not found\n", "",
       "Error from server (NotFound): secrets \"x\" not found\n", "exit status 1"},
      {"odd exit code", "printf partial; exit 3", "partial", "partial", "", "exit status 3"},
      {"already exists is forgiven", "printf '%s' '" + exists + "' >&2; exit 1", exists, "", exists, ""},
      {"already exists beside another error fails", "printf '%s' '" + exists + forbidden + "' >&2; exit 1",
       exists + forbidden, "", exists + forbidden, "exit status 1"},
      {"killed by a signal", "echo dying; kill -9 $$", "dying\n", "dying\n", "", "signal: killed"},
      {"a signal whose name starts with capitals", "ulimit -c 0; kill -XCPU $$", "", "", "",
       "signal: CPU time limit exceeded"},
      {"a signal whose first word holds a later capital", "kill -IO $$", "", "", "", "signal: I/O possible"},
      {"no output at all", "exit 0", "", "", "", ""},
      // More than a pipe holds on each stream: both are read as they come.
      {"megabytes on both streams",
       "/usr/bin/head -c 1000000 /dev/zero; /usr/bin/head -c 1000000 /dev/zero >&2", megabyte + megabyte,
       megabyte, megabyte, ""},
  };
  // A failing ASSERT inside this lambda returns from the lambda only, so the remaining checks of
  // the case still run.
  const auto expectExit = [](const Status& exit, const std::string& want) {
    if (want.empty()) {
      EXPECT_TRUE(exit) << exit.error().Message();
    } else {
      ASSERT_FALSE(exit);
      EXPECT_EQ(exit.error().Message(), want);
    }
  };
  // Each case starts the fake three times, once per entry point, so a body must behave the same on
  // every start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFake(c.body);
    kubectlCmd runner("/k", false, nullptr, nullptr);

    const KubectlOutput result = runner.RunWithResult({"get", "x"});
    EXPECT_EQ(result.Output, c.wantOutput);
    expectExit(result.Exit, c.wantError);

    const KubectlStreams streams = runner.RunWithStreams({"get", "x"});
    EXPECT_EQ(streams.Stdout, c.wantStdout);
    EXPECT_EQ(streams.Stderr, c.wantStderr);
    expectExit(streams.Exit, c.wantError);
    EXPECT_EQ(m_out.str(), "") << "RunWithResult and RunWithStreams show nothing";

    const Status status = runner.Run({"get", "x"});
    EXPECT_EQ(m_out.str(), c.wantOutput) << "Run shows the output as it is";
    // Run puts the output behind the process error: the "odd exit code" case gives "exit status 3:
    // partial". A forgiven failure is a success here too, although its output was still shown.
    expectExit(status, c.wantError.empty() ? "" : c.wantError + ": " + c.wantOutput);
    // Without this the next case would find this case's output and fail the check that nothing is
    // shown.
    m_out.str("");
  }
}

TEST(KubectlErrorLinesTest, OnlyErrorsSaying) {
  const std::string exists = "Error from server (AlreadyExists): clusterroles \"a\" already exists\n";
  const std::string forbidden =
      "Error from server (Forbidden): secrets is forbidden: User \"u\" cannot create\n";
  const std::string notFound = "Error from server (NotFound): secrets \"kelp-secret\" not found\n";
  struct Case {
    const char* name;
    std::string output;
    std::string phrase;
    bool want;
  };
  // Lines recognised as progress or warnings are dropped, then at least one line must remain and
  // all of them must hold the phrase. So "Warning: object not found in cache" alone gives false,
  // as nothing remains, and `label "a" not found.` does not count for the phrase, leaving "error:
  // timed out" to decide. "Failed/x created" remains because a resource name has no capitals, and
  // `"x" deleted` because no resource precedes the name.
  const Case cases[] = {
      {"one error of the kind", exists, "already exists", true},
      {"every error of the kind, beside progress lines",
       "serviceaccount/kelp created\n" + exists + "Warning: resource is deprecated\n" + exists,
       "already exists", true},
      {"another error from the server beside it", exists + forbidden, "already exists", false},
      {"another error from the server before it", forbidden + exists, "already exists", false},
      {"an error of kubectl's own beside it", notFound + "error: unable to recognize \"f\": no matches\n",
       "not found", false},
      {"the kind named only by a progress line", "x \"already exists\" configured\n" + forbidden,
       "already exists", false},
      {"a plain message holding the phrase", "the server says: already exists\n", "already exists", true},
      {"a plain message without the phrase", "Unable to connect to the server\n", "not found", false},
      {"an indented error counts too", "  Error from server (Forbidden)\n" + notFound, "not found", false},
      {"empty output", "", "not found", false},
      {"only progress and blank lines", "serviceaccount/kelp created\n\n  \n", "not found", false},
      {"only a warning holding the phrase", "Warning: object not found in cache\n", "not found", false},
      // kubectl's failures that do not start the way its API errors do.
      {"connection refused", notFound + "The connection to the server 10.0.0.1:6443 was refused - did you "
                                        "specify the right host or port?\n",
       "not found", false},
      {"unable to connect", notFound + "Unable to connect to the server: dial tcp: i/o timeout\n", "not found",
       false},
      {"a validation error", exists + "error validating \"f.yaml\": error validating data: unknown field\n",
       "already exists", false},
      {"an invalid object", exists + "The ClusterRole \"system:kelp\" is invalid: rules[0].verbs: Required\n",
       "already exists", false},
      {"a log line of kubectl", notFound + "E0104 17:12:55.405873 21603 memcache.go:265] couldn't get\n",
       "not found", false},
      {"a glued progress line", "serviceaccount/kelp createdoops\n" + notFound, "not found", false},
      // What kubectl prints about the objects it handled beside the error.
      {"progress lines of apply, delete and label beside the error",
       "clusterrole.rbac.authorization.k8s.io/system:kelp created\n"
       "serviceaccount/kelp configured\n"
       "secret/kelp-secret unchanged\n"
       "clusterrole.rbac.authorization.k8s.io/system:node labeled\n"
       "clusterrole.rbac.authorization.k8s.io/system:node unlabeled\n"
       "clusterrole.rbac.authorization.k8s.io/system:node not labeled\n"
       "label \"kelp.example.com/kelp\" not found.\n"
       "clusterrole.rbac.authorization.k8s.io \"system:kelp\" deleted\n"
       "serviceaccount \"kelp\" deleted from kube-system namespace\n"
       "serviceaccount/kelp created (dry run)\n"
       "serviceaccount \"kelp\" deleted (server dry run)\r\n" +
           notFound,
       "not found", true},
      {"a deleted line that is not kubectl's", "Object \"x\" deleted\n" + notFound, "not found", false},
      {"a deleted line naming no object", "\"x\" deleted\n" + notFound, "not found", false},
      {"a slash line naming no resource", "Failed/x created\n" + notFound, "not found", false},
      {"a progress line with an unknown verb", "serviceaccount/kelp exploded\n" + notFound, "not found",
       false},
      {"a label notice beside an error", "label \"a\" not found.\nerror: timed out\n", "not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnlyErrorsSaying(c.output, c.phrase), c.want);
    // A failed Run keeps the output for the same decision.
    const Status failed = MakeError(Error(std::make_shared<KubectlFailure>("exit status 1", c.output)));
    EXPECT_EQ(failed.error().Message(), "exit status 1: " + c.output);
    // The same table has to give the same answers through a Status, which shows that the decision
    // uses the kept output and not the message with its "exit status 1: " prefix.
    EXPECT_EQ(FailedOnlyWith(failed, c.phrase), c.want);
  }
  EXPECT_FALSE(FailedOnlyWith(Status{}, "not found")) << "success is no failure";
  // No KubectlFailure is attached here, so the phrase is looked for anywhere in the message,
  // without splitting it into lines.
  EXPECT_TRUE(FailedOnlyWith(MakeError("stat x: not found"), "not found")) << "other errors: the whole text";
}

TEST(KubectlErrorLinesTest, JoinStreamsKeepsLinesApart) {
  struct Case {
    std::string out;
    std::string errors;
    std::string want;
  };
  // The line feed is added only when both texts are non-empty and the first lacks one. With no
  // errors "value" comes back untouched.
  const Case cases[] = {
      {"value", "error: x\n", "value\nerror: x\n"},
      {"line\n", "error: x\n", "line\nerror: x\n"},
      {"", "error: x\n", "error: x\n"},
      {"value", "", "value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + "|" + c.errors);
    EXPECT_EQ(JoinStreams(c.out, c.errors), c.want);
  }
}

// Glued together, the two messages would form one line that contains "already exists", and the
// refused connection would be forgiven along with it. The failed exit below shows that they were
// judged as two lines.
TEST_F(KubectlRunnerTest, AnErrorAfterOutputWithoutALineEndIsNotForgiven) {
  // Read apart, the last line of standard output and the first of standard
  // error are two lines.
  InstallFake("printf 'Error from server (AlreadyExists): x already exists'; "
              "echo 'The connection to the server 10.0.0.1:6443 was refused' >&2; exit 1");
  kubectlCmd runner("/k", false, nullptr, nullptr);
  const KubectlStreams streams = runner.RunWithStreams({"get", "x"});
  ASSERT_FALSE(streams.Exit);
  EXPECT_EQ(streams.Exit.error().Message(), "exit status 1");
  EXPECT_EQ(streams.Stderr, "The connection to the server 10.0.0.1:6443 was refused\n");
}

TEST_F(KubectlRunnerTest, InheritedDescriptorsStayOutOfKubectl) {
  // A descriptor kelpctl got without close-on-exec, far above the ones the
  // runner uses.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // F_DUPFD returns the lowest free descriptor from 40 up, and the copy has close-on-exec cleared,
  // so it would survive into a child unless the runner closes it.
  const int leaked = ::fcntl(opened, F_DUPFD, 40);
  ::close(opened);
  ASSERT_GE(leaked, 40);
  // exec replaces the shell with ls, so /proc/self lists the descriptors of the very process the
  // runner started.
  InstallFake("exec /bin/ls /proc/self/fd");
  kubectlCmd runner("/k", false, nullptr, nullptr);
  const KubectlOutput result = runner.RunWithResult({"get"});
  // Both ways of running are tried while the descriptor is still open, as one uses a single pipe
  // and the other keeps the streams apart. It is closed before the assertions so that a failure
  // does not leave it to later tests.
  const KubectlStreams streams = runner.RunWithStreams({"get"});
  ::close(leaked);
  ASSERT_TRUE(result.Exit) << result.Exit.error().Message();
  ASSERT_TRUE(streams.Exit) << streams.Exit.error().Message();
  // 3 is the directory ls reads.
  EXPECT_EQ(result.Output, "0\n1\n2\n3\n");
  EXPECT_EQ(streams.Stdout, "0\n1\n2\n3\n");
}

TEST_F(KubectlRunnerTest, ReadsMegabytesOfOutputWithoutBlocking) {
  // More than any pipe buffer holds: the runner must read while the child writes.
  InstallFake("/usr/bin/head -c 3000000 /dev/zero; echo done >&2; exit 2");
  kubectlCmd runner("", false, nullptr, nullptr);
  const KubectlOutput result = runner.RunWithResult({"get"});
  // 3000000 bytes from head plus the five of "done\n". The shell waits for head before it runs
  // echo, so in the shared pipe "done" comes last.
  EXPECT_EQ(result.Output.size(), 3000005u);
  EXPECT_EQ(result.Output.substr(3000000), "done\n");
  ASSERT_FALSE(result.Exit);
  EXPECT_EQ(result.Exit.error().Message(), "exit status 2");
}

TEST_F(KubectlRunnerTest, DryRunPrintsTheCommandLineAndStartsNothing) {
  InstallFake("echo should-not-run");
  kubectlCmd runner("/home/u/.kube/config", true, nullptr, nullptr);
  // The path is the one found on PATH, the kubeconfig appears as given, and the dry-run flag
  // follows the caller's arguments.
  const std::string want = "[KUBECONFIG=/home/u/.kube/config] " + Kubectl().string() +
                           " get clusterrole system:kelp --dry-run=client\n";

  ASSERT_TRUE(runner.Run({"get", "clusterrole", "system:kelp"}));
  // Run shows the child's output after the call, but a dry run returns none, so the line appears
  // once.
  EXPECT_EQ(m_out.str(), want);

  m_out.str("");
  const KubectlOutput result = runner.RunWithResult({"get", "clusterrole", "system:kelp"});
  EXPECT_TRUE(result.Exit);
  EXPECT_EQ(result.Output, "");
  EXPECT_EQ(m_out.str(), want);

  m_out.str("");
  const KubectlStreams streams = runner.RunWithStreams({"get", "clusterrole", "system:kelp"});
  EXPECT_TRUE(streams.Exit);
  EXPECT_EQ(streams.Stdout + streams.Stderr, "");
  EXPECT_EQ(m_out.str(), want);
  // Checked after all three calls, so it covers each entry point.
  EXPECT_FALSE(Ran());
}

TEST_F(KubectlRunnerTest, MissingKubectl) {
  // Hides the fixture's PATH until the test ends; the directory does not exist, so the search
  // finds nothing.
  testing::ScopedProcessEnv path("PATH", m_dir.string() + "/nowhere");
  kubectlCmd dry("/k", true, nullptr, nullptr);
  ASSERT_TRUE(dry.Run({"get", "ns"}));
  // A dry run does not need the program: it falls back to the bare name where the full path would
  // stand.
  EXPECT_EQ(m_out.str(), "[KUBECONFIG=/k] kubectl get ns --dry-run=client\n");

  m_out.str("");
  kubectlCmd real("/k", false, nullptr, nullptr);
  const Status status = real.Run({"get", "ns"});
  ASSERT_FALSE(status);
  // The text ends in ": " because Run joins the error and the output, and nothing was started that
  // could have written any.
  EXPECT_EQ(status.error().Message(), "exec: \"kubectl\": executable file not found in $PATH: ");
  EXPECT_EQ(m_out.str(), "");
}

TEST_F(KubectlRunnerTest, StartFailureNamesTheProgram) {
  // The file exists and is executable, so the PATH search succeeds and the failure comes only when
  // the kernel looks for the interpreter. Its "no such file" is therefore reported with the
  // script's path.
  WriteExecutable(Kubectl(), "#!/nonexistent/interpreter\n");
  kubectlCmd runner("/k", false, nullptr, nullptr);
  const KubectlOutput result = runner.RunWithResult({"get"});
  ASSERT_FALSE(result.Exit);
  EXPECT_EQ(result.Exit.error().Message(), "fork/exec " + Kubectl().string() + ": no such file or directory");
}

TEST_F(KubectlRunnerTest, LookPathSearchesAbsoluteDirectoriesInOrder) {
  const fs::path first = m_dir / "first";
  const fs::path second = m_dir / "second";
  const fs::path plain = m_dir / "plain";
  const fs::path asDir = m_dir / "dir";
  for (const auto& d : {first, second, plain, asDir}) fs::create_directories(d);
  WriteExecutable(first / "kubectl", "#!/bin/sh\n");
  WriteExecutable(second / "kubectl", "#!/bin/sh\n");
  std::ofstream(plain / "kubectl") << "not executable";
  // Replaces the mode with read and write for the owner, so that the missing execute permission is
  // the sole reason to skip the file.
  fs::permissions(plain / "kubectl", fs::perms::owner_read | fs::perms::owner_write);
  // Directories normally carry execute bits as well, so a check of the mode alone would accept
  // this one.
  fs::create_directory(asDir / "kubectl");

  struct Case {
    const char* name;
    std::string pathList;
    std::string want;  // empty: not found
  };
  // The cases with two directories put the unsuitable one first, so they show that the search goes
  // on after a rejected candidate instead of giving up.
  const Case cases[] = {
      {"first match wins", first.string() + ":" + second.string(), (first / "kubectl").string()},
      {"trailing slash", second.string() + "/", (second / "kubectl").string()},
      {"non-executable file skipped", plain.string() + ":" + second.string(), (second / "kubectl").string()},
      {"directory skipped", asDir.string() + ":" + second.string(), (second / "kubectl").string()},
      {"empty entries skipped", "::" + first.string(), (first / "kubectl").string()},
      {"nothing found", plain.string() + ":" + asDir.string(), ""},
      {"empty PATH", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = LookPath("kubectl", c.pathList);
    if (c.want.empty()) {
      ASSERT_FALSE(found);
      // Ends without the ": " seen from Run, since this is the lookup error itself.
      EXPECT_EQ(found.error().Message(), "exec: \"kubectl\": executable file not found in $PATH");
    } else {
      ASSERT_TRUE(found) << found.error().Message();
      EXPECT_EQ(*found, c.want);
    }
  }
}

TEST_F(KubectlRunnerTest, LookPathIgnoresTheWorkingDirectory) {
  WriteExecutable(m_dir / "kubectl", "#!/bin/sh\n");
  WriteExecutable(m_bin / "kubectl", "#!/bin/sh\n");
  const fs::path previous = fs::current_path();
  fs::current_path(m_dir);
  // Each entry would find an executable if it were followed: "." and the empty one lead to the
  // file in m_dir, "bin" to the one in m_bin. Finding nothing therefore shows that all three were
  // skipped.
  const auto found = LookPath("kubectl", ".::bin");
  fs::current_path(previous);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace kelp::util::kubectl
