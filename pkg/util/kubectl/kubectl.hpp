#pragma once

#include "base/error.hpp"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::util::kubectl {

// What one kubectl run produced: everything the child wrote to standard
// output and standard error, in the order written, and how it ended (success,
// or the process error such as "exit status 1").
struct KubectlOutput {
  std::string Output;
  Status Exit;
};

// What one kubectl run wrote to each stream, kept apart, and how it ended.
struct KubectlStreams {
  std::string Stdout;
  std::string Stderr;
  Status Exit;
};

// The error of a failed Run: "<process error>: <output>", with kubectl's
// output kept beside the text so callers can read its error lines.
struct KubectlFailure : ErrorDetail {
  KubectlFailure(std::string exit, std::string output) : Exit(std::move(exit)), Output(std::move(output)) {}
  std::string Text() const override { return Exit + ": " + Output; }

  std::string Exit;
  std::string Output;
};

// The lines of kubectl's output that may report an error: every line that
// is not blank, not a warning and not one of kubectl's progress lines about
// an object ("<resource>/<name> created", "<resource> "<name>" deleted",
// and the like). A line kubectl might print that is not known here counts
// as an error, so that a failure it reports is never taken for another.
std::vector<std::string_view> ErrorLines(std::string_view output);

// Whether a failed call's output says only that `phrase` happened ("already
// exists", "not found"): there is an error line and every one holds it.
bool OnlyErrorsSaying(std::string_view output, std::string_view phrase);

// kubectl's standard output and standard error as one text for the test of
// its lines: a line feed goes between them when the first does not end
// with one, so that no error line is glued to the output's last line.
std::string JoinStreams(std::string_view out, std::string_view errors);

// Whether `status`, the outcome of Run, failed only with errors saying
// `phrase`. An error that did not come from a kubectl run is searched as a
// whole text.
bool FailedOnlyWith(const Status& status, std::string_view phrase);

// Runs kubectl child processes. The argument lists never include the program
// name.
class KubectlCommand {
 public:
  virtual ~KubectlCommand() = default;

  // Runs kubectl, shows its combined output on the process's standard output
  // and, on failure, returns "<process error>: <output>".
  virtual Status Run(const std::vector<std::string>& args) = 0;

  // Runs kubectl and returns its combined output. A failure whose error
  // lines all say "already exists" (see OnlyErrorsSaying) counts as
  // success; any other failure comes back as the bare process error
  // ("exit status N", a signal, or the start-up error), with the output
  // beside it.
  virtual KubectlOutput RunWithResult(const std::vector<std::string>& args) = 0;

  // RunWithResult for callers that read a value from kubectl's standard
  // output: its standard error (warnings, say) is kept apart. Nothing is
  // shown.
  virtual KubectlStreams RunWithStreams(const std::vector<std::string>& args) = 0;
};

// Makes a fresh runner before every kubectl call.
using KubectlFactory = std::function<std::unique_ptr<KubectlCommand>()>;

// The kubectl runner. kubectl gets exactly one environment variable,
// KUBECONFIG=<Kubeconfig> ("~" is not expanded), an empty standard input,
// and no arguments beyond the caller's own and, when Dry is set,
// "--dry-run=client". It runs in the user's home directory (or "/"), not
// in the working directory, so that a kubeconfig or cache planted there is
// not read; relative paths in Kubeconfig are therefore made absolute
// against the working directory first. Where kelpctl itself works below
// the working directory (no absolute home), kubectl runs there too. With
// Dry set nothing is started: the command line, with Kubeconfig as given,
// is printed on the process's standard output instead. Signals this
// process ignores stay ignored in kubectl.
// Stdout and Stderr are the calling command's streams; all output goes to
// the process's standard output instead, so they are not written.
class kubectlCmd : public KubectlCommand {
 public:
  kubectlCmd(std::string kubeconfig, bool dry, std::ostream* out, std::ostream* errOut)
      : Kubeconfig(std::move(kubeconfig)), Dry(dry), Stdout(out), Stderr(errOut) {}

  Status Run(const std::vector<std::string>& args) override;
  KubectlOutput RunWithResult(const std::vector<std::string>& args) override;
  KubectlStreams RunWithStreams(const std::vector<std::string>& args) override;

  std::string Kubeconfig;
  bool Dry = false;
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
};

// Makes a runner for a kubeconfig and a dry-run choice. The cluster and
// addon commands take one so that tests can hand them fakes.
using RunnerFactory = std::function<std::unique_ptr<KubectlCommand>(const std::string& kubeconfig, bool dry)>;

// A runner from `custom` when there is one, else the real kubectlCmd
// writing to the given streams.
std::unique_ptr<KubectlCommand> MakeRunner(const RunnerFactory& custom, const std::string& kubeconfig,
                                           bool dry, std::ostream* out, std::ostream* errOut);

// Finds an executable named `file` in the directories of `pathList` (a PATH
// value) and returns its absolute path. Names holding a "/" are used as they
// are. Relative directories, including the empty entries that mean the
// working directory, are skipped: a program the user did not install must
// not be picked up from wherever the command happens to run. On Windows
// the list is split at ";", names holding "\\" or ":" are used as they are,
// and a program is found under its name with a PATHEXT suffix (".EXE").
Expected<std::string> LookPath(std::string_view file, std::string_view pathList);

}  // namespace kelp::util::kubectl
