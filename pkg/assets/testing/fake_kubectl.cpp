/*
 * Plays kubectl from a script and records what it was asked. Either factory hands out runners that
 * share one FakeKubectl; Run and RunWithResult both end in RunWithStreams, the one place that
 * records a call and picks its answer.
 */
#include "pkg/assets/testing/fake_kubectl.hpp"

namespace kelp::assets::testing {
namespace {

// Holds a reference to the fake, so the FakeKubectl must outlive its runners.
class Runner : public util::kubectl::KubectlCommand {
 public:
  Runner(FakeKubectl& fake, bool dry) : m_fake(fake), m_dry(dry) {}

  Status Run(const std::vector<std::string>& args) override {
    const util::kubectl::KubectlOutput result = RunWithResult(args);
    if (!result.Exit) {
      // Packs the output into the error together with the exit text, which RunWithResult keeps
      // apart.
      return MakeError(Error(
          std::make_shared<util::kubectl::KubectlFailure>(result.Exit.error().Message(), result.Output)));
    }
    return {};
  }

  util::kubectl::KubectlOutput RunWithResult(const std::vector<std::string>& args) override {
    util::kubectl::KubectlStreams streams = RunWithStreams(args);
    return {streams.Stdout + streams.Stderr, std::move(streams.Exit)};
  }

  util::kubectl::KubectlStreams RunWithStreams(const std::vector<std::string>& args) override {
    std::string joined;
    // The arguments "get" and "deploy" become "get deploy". One argument containing a space gives
    // the same key as two separate ones.
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    m_fake.calls.push_back(joined);
    m_fake.callDry.push_back(m_dry);
    // Comes after the recording, so dry calls still show up in calls, and before the lookup, so
    // they use up no queued answer.
    if (m_dry) return {};
    const auto errors = m_fake.stderrs.find(joined);
    std::string stderrText = errors == m_fake.stderrs.end() ? "" : errors->second;
    FakeKubectl::Answer answer;
    if (auto queued = m_fake.sequences.find(joined);
        queued != m_fake.sequences.end() && !queued->second.empty()) {
      answer = queued->second.front();
      // Taking the answer off the queue makes the next identical call get the following one.
      queued->second.erase(queued->second.begin());
    } else if (const auto it = m_fake.answers.find(joined); it != m_fake.answers.end()) {
      answer = it->second;
    }
    // A scripted failure becomes a success when its output and error text hold no errors but
    // "already exists"; the text itself is still returned.
    if (answer.error.empty() ||
        util::kubectl::OnlyErrorsSaying(util::kubectl::JoinStreams(answer.output, stderrText),
                                        "already exists")) {
      return {answer.output, std::move(stderrText), {}};
    }
    return {answer.output, std::move(stderrText), MakeError(answer.error)};
  }

 private:
  FakeKubectl& m_fake;
  bool m_dry;
};

}  // namespace

util::kubectl::KubectlFactory FakeKubectl::Factory() {
  // The factory captures this, so it must not be used after the fake is moved or destroyed.
  return [this]() -> std::unique_ptr<util::kubectl::KubectlCommand> {
    ++runners;
    return std::make_unique<Runner>(*this, false);
  };
}

util::kubectl::RunnerFactory FakeKubectl::RunnerFactory() {
  return [this](const std::string& kubeconfig, bool dry) -> std::unique_ptr<util::kubectl::KubectlCommand> {
    ++runners;
    kubeconfigs.push_back(kubeconfig);
    runnerDry.push_back(dry);
    return std::make_unique<Runner>(*this, dry);
  };
}

}  // namespace kelp::assets::testing
