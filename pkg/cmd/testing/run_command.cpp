#include "pkg/cmd/testing/run_command.hpp"

#include <sstream>

#include "pkg/cmd/cmd.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/cmd/process_streams.hpp"

namespace kelp::cmd::testing {
namespace {

// Thrown by the test exit handler to unwind out of the command.
struct ExitCalled {
  int Code;
};

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  util::cmd::ProcessStreams& process = util::cmd::Process();
  const util::cmd::ProcessStreams saved = process;
  process = util::cmd::ProcessStreams{&in, &out, &err};
  auto previous = util::cmd::BehaviorOnFatal([&err](std::string_view text, int code) {
    err << text;
    throw ExitCalled{code};
  });

  CommandResult result;
  try {
    auto command = NewKelpCtlCommand(genericclioptions::NewConfigFlags(true),
                                     genericclioptions::IOStreams{&in, &out, &err});
    result.Code = command->Execute(args);
  } catch (const ExitCalled& exit) {
    result.Code = exit.Code;
  }
  util::cmd::BehaviorOnFatal(std::move(previous));
  process = saved;
  result.Out = out.str();
  result.Err = err.str();
  return result;
}

}  // namespace kelp::cmd::testing
