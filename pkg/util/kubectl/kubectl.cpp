#include "pkg/util/kubectl/kubectl.hpp"

#include "pkg/util/cmd/process_streams.hpp"
#include "pkg/util/kubectl/child_process.hpp"
#include "pkg/util/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <utility>

namespace kelp::util::kubectl {
namespace {

constexpr std::string_view kProgram = "kubectl";

std::string Join(const std::vector<std::string>& words) {
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined += word;
  }
  return joined;
}

// Runs kubectl for one runner: prints the command line instead in a dry
// run, and forgives a failure whose error lines all say "already exists",
// which is what a re-run of the same setup meets.
ChildResult RunKubectl(const kubectlCmd& runner, const std::vector<std::string>& args, bool separate) {
  std::vector<std::string> fullArgs = args;
  if (runner.Dry) fullArgs.emplace_back("--dry-run=client");

  const char* pathEnv = std::getenv("PATH");
  const Expected<std::string> path = LookPath(kProgram, pathEnv != nullptr ? pathEnv : "");
  const std::string environment = fmt::format("KUBECONFIG={}", runner.Kubeconfig);

  if (runner.Dry) {
    std::ostream& out = *cmd::Process().Out;
    out << fmt::format("[{}] {} {}\n", environment, path ? *path : std::string(kProgram), Join(fullArgs));
    out.flush();
    return {};
  }
  if (!path) return ChildResult{"", "", path.error().Message()};

  // The dry-run line above shows the path as given; the child may run in
  // another directory and get relative paths made absolute.
  const Placement place = PlaceChild(runner.Kubeconfig);
  ChildResult child =
      RunChild(*path, fullArgs, place.Directory, fmt::format("KUBECONFIG={}", place.Kubeconfig), separate);
  if (!child.Failure.empty() && OnlyErrorsSaying(JoinStreams(child.Output, child.Errors), "already exists")) {
    child.Failure.clear();
  }
  return child;
}

Status ExitOf(const ChildResult& child) {
  if (child.Failure.empty()) return {};
  return MakeError(child.Failure);
}

}  // namespace

namespace {

bool RemoveSuffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

bool RemovePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// An object name ("system:kelp") or a namespace: one word, without quotes
// or the given separators.
bool IsWord(std::string_view word, std::string_view banned) {
  return !word.empty() && word.find_first_of(banned) == std::string_view::npos &&
         word.find_first_of(" \t\"") == std::string_view::npos;
}

// A resource as kubectl names it in its progress lines: a lower-case kind
// or plural with its API group ("clusterrole.rbac.authorization.k8s.io").
bool IsResource(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

// `text` is "<resource> "<name>"".
bool IsQuotedObject(std::string_view text) {
  if (!RemoveSuffix(text, "\"")) return false;
  const std::size_t open = text.find(" \"");
  return open != std::string_view::npos && IsResource(text.substr(0, open)) && IsWord(text.substr(open + 2), "");
}

// A line kubectl prints about an object it handled, or a notice that goes
// with success: "<resource>/<name> created" (also configured, unchanged,
// deleted, labeled, unlabeled, not labeled), "<resource> "<name>" deleted"
// (newer versions add " from <namespace> namespace"), either with
// " (dry run)" or " (server dry run)" after it, "label "<key>" not found."
// (a removed label that was absent) and warnings of the API server.
bool IsProgressLine(std::string_view line) {
  if (line.starts_with("Warning:")) return true;
  if (RemovePrefix(line, "label \"")) return RemoveSuffix(line, "\" not found.") && IsWord(line, "");
  if (!RemoveSuffix(line, " (dry run)")) RemoveSuffix(line, " (server dry run)");

  if (const std::size_t from = line.rfind(" from "); from != std::string_view::npos) {
    std::string_view tail = line.substr(from + 6);
    if (RemoveSuffix(tail, " namespace") && IsWord(tail, "/") && line.substr(0, from).ends_with("\" deleted")) {
      line = line.substr(0, from);
    }
  }
  if (RemoveSuffix(line, " deleted") && IsQuotedObject(line)) return true;

  for (const std::string_view verb : {" created", " configured", " unchanged", " deleted", " not labeled",
                                      " labeled", " unlabeled"}) {
    std::string_view object = line;
    if (!RemoveSuffix(object, verb)) continue;
    const std::size_t slash = object.find('/');
    return slash != std::string_view::npos && IsResource(object.substr(0, slash)) &&
           IsWord(object.substr(slash + 1), "/");
  }
  return false;
}

}  // namespace

std::vector<std::string_view> ErrorLines(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::string_view line : Split(output, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos || IsProgressLine(line)) continue;
    lines.push_back(line);
  }
  return lines;
}

bool OnlyErrorsSaying(std::string_view output, std::string_view phrase) {
  const std::vector<std::string_view> lines = ErrorLines(output);
  if (lines.empty()) return false;
  return std::ranges::all_of(
      lines, [phrase](std::string_view line) { return line.find(phrase) != std::string_view::npos; });
}

std::string JoinStreams(std::string_view out, std::string_view errors) {
  std::string joined(out);
  if (!joined.empty() && !errors.empty() && joined.back() != '\n') joined.push_back('\n');
  joined += errors;
  return joined;
}

bool FailedOnlyWith(const Status& status, std::string_view phrase) {
  if (status) return false;
  if (const auto* failure = status.error().As<KubectlFailure>())
    return OnlyErrorsSaying(failure->Output, phrase);
  return status.error().Message().find(phrase) != std::string::npos;
}

KubectlOutput kubectlCmd::RunWithResult(const std::vector<std::string>& args) {
  ChildResult child = RunKubectl(*this, args, false);
  return {std::move(child.Output), ExitOf(child)};
}

KubectlStreams kubectlCmd::RunWithStreams(const std::vector<std::string>& args) {
  ChildResult child = RunKubectl(*this, args, true);
  return {std::move(child.Output), std::move(child.Errors), ExitOf(child)};
}

Status kubectlCmd::Run(const std::vector<std::string>& args) {
  KubectlOutput result = RunWithResult(args);
  std::ostream& out = *cmd::Process().Out;
  out << result.Output;
  out.flush();
  if (!result.Exit) {
    return MakeError(Error(std::make_shared<KubectlFailure>(result.Exit.error().Message(), result.Output)));
  }
  return {};
}

std::unique_ptr<KubectlCommand> MakeRunner(const RunnerFactory& custom, const std::string& kubeconfig,
                                           bool dry, std::ostream* out, std::ostream* errOut) {
  if (custom) return custom(kubeconfig, dry);
  return std::make_unique<kubectlCmd>(kubeconfig, dry, out, errOut);
}

}  // namespace kelp::util::kubectl
