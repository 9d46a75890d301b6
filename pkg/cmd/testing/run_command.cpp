/*
 * Runs the root command inside the test process and turns a fatal exit into a returned code. Run
 * points the process streams at string buffers, installs a fatal handler that throws, executes the
 * command, then undoes both and collects the text. Separately, a global test environment gives the
 * process a temporary HOME before the first test.
 */
#include "pkg/cmd/testing/run_command.hpp"

#include "base/system.hpp"
#include "base/testing/temp_dir.hpp"
#include "pkg/cmd/cmd.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/cmd/process_streams.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace kelp::cmd::testing {
namespace {

// Thrown by the test exit handler to unwind out of the command.
struct ExitCalled {
  int Code;
};

// Sets HOME before the program computes its configuration paths.
class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    auto home = kelp::testing::MakeTempDir();
    ASSERT_TRUE(home) << home.error().Message();
    m_home = *home;
    SetProcessEnv("HOME", m_home.string());
  }
  void TearDown() override { kelp::testing::RemoveTempDir(m_home); }
  static const std::filesystem::path& Home() { return m_home; }

 private:
  static inline std::filesystem::path m_home;
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// environment and deletes it.
const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TempHome);

}  // namespace

const std::filesystem::path& TestHome() { return TempHome::Home(); }

namespace {

CommandResult Run(const std::vector<std::string>& args, genericclioptions::Factory* factory,
                  const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  util::cmd::ProcessStreams& process = util::cmd::Process();
  const util::cmd::ProcessStreams saved = process;
  process = util::cmd::ProcessStreams{&in, &out, &err};
  // The handler writes to err before throwing, so the message reaches result.Err even though the
  // command is unwound; the code travels in the exception.
  auto previous = util::cmd::BehaviorOnFatal([&err](std::string_view text, int code) {
    err << text;
    throw ExitCalled{code};
  });

  CommandResult result;
  try {
    auto command = std::make_unique<KelpctlCommand>(genericclioptions::NewConfigFlags(true),
                                                    genericclioptions::IOStreams{&in, &out, &err}, factory);
    result.Code = command->Execute(args);
  } catch (const ExitCalled& exit) {
    result.Code = exit.Code;
  }
  // Both must be undone before returning: the handler refers to err and the process streams point
  // at in, out and err, which end with this call.
  util::cmd::BehaviorOnFatal(std::move(previous));
  process = saved;
  result.Out = out.str();
  result.Err = err.str();
  return result;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args, const std::string& input) {
  return Run(args, nullptr, input);
}

CommandResult RunCommand(const std::vector<std::string>& args, genericclioptions::Factory& factory,
                         const std::string& input) {
  return Run(args, &factory, input);
}

}  // namespace kelp::cmd::testing
