#pragma once

#include "base/error.hpp"

#include <functional>
#include <string_view>

namespace kelp::util::cmd {

// Exit code of every failing command (-1 as a signed byte).
inline constexpr int kErrorExitCode = 255;

// What CheckErr does with a failure: by default it writes the text to the
// process's standard error and exits with the code. Tests replace it to
// record text and code instead.
using FatalHandler = std::function<void(std::string_view text, int code)>;

// Installs a handler and returns the previous one.
FatalHandler BehaviorOnFatal(FatalHandler handler);

// The single exit of a failing command: with an error, prints its message
// (adding a line feed when it has none) and ends the process with 255. An
// OutputWriteFailure while standard output's reader is gone ends it with
// kBrokenPipeExitCode and no message instead.
void CheckErr(const Status& status);
void CheckErr(const Error& error);

}  // namespace kelp::util::cmd
