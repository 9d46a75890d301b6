#pragma once

#include "pkg/util/kubectl/kubectl.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelp::assets::testing {

// Stands in for kubectl in tests: records every call and answers from a
// script keyed by the call's arguments joined with spaces. A call without an
// answer succeeds with no output; a dry runner answers nothing, as the real
// one only prints the command line. Failures are forgiven and reported as
// the real runner does.
struct FakeKubectl {
  struct Answer {
    std::string output;
    std::string error;  // empty: success
  };
  // Every call's joined arguments, and the dry-run choice of its runner.
  std::vector<std::string> calls;
  std::vector<bool> callDry;
  // The kubeconfig and dry-run choice of every runner RunnerFactory made.
  std::vector<std::string> kubeconfigs;
  std::vector<bool> runnerDry;
  // How many runners either factory made.
  int runners = 0;
  std::map<std::string, Answer> answers;
  // What RunWithStreams gives as standard error, by call; RunWithResult
  // and Run put it after the answer's output, as kubectl's shared pipe
  // would.
  std::map<std::string, std::string> stderrs;
  // Further answers for calls that are made more than once: each call takes
  // the first one left, and the call's entry in `answers` once none is left.
  std::map<std::string, std::vector<Answer>> sequences;

  // Makes fresh runners that really run, the way the add-ons take them.
  util::kubectl::KubectlFactory Factory();
  // Makes runners for a kubeconfig and a dry-run choice, the way the addon
  // and cluster commands take them.
  util::kubectl::RunnerFactory RunnerFactory();
};

}  // namespace kelp::assets::testing
