#pragma once

#include <string>
#include <vector>

namespace kelp::util::kubectl {

// How one child ran.
struct ChildResult {
  // Both streams in the order written, or standard output alone when the
  // streams are kept apart.
  std::string Output;
  // Standard error when the streams are kept apart.
  std::string Errors;
  // Empty when the child ran and exited with status zero; else "exit status
  // N", how it was ended, or why it could not start.
  std::string Failure;
};

// Where kubectl runs and the KUBECONFIG value it gets.
struct Placement {
  // Empty: the working directory of this process.
  std::string Directory;
  std::string Kubeconfig;
};

// Chooses where kubectl runs for a KUBECONFIG value: in the user's home
// rather than the working directory, with relative entries of the list made
// absolute so they still name the files the user meant.
Placement PlaceChild(const std::string& kubeconfig);

// Starts `path` in `directory` (empty: this process's) with the program
// name "kubectl", the given arguments and exactly the environment entry
// `environment` (plus, on Windows, SystemRoot, without which no program
// starts there); its standard input is the null device. Unless `separate`,
// standard output and standard error share one pipe, so the output keeps
// the order in which the child wrote it. Waits for the child to end.
ChildResult RunChild(const std::string& path, const std::vector<std::string>& args,
                     const std::string& directory, const std::string& environment, bool separate);

}  // namespace kelp::util::kubectl
