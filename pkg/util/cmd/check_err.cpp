#include "pkg/util/cmd/check_err.hpp"

#include "base/quote.hpp"
#include "base/write_error.hpp"
#include "pkg/util/cmd/broken_pipes.hpp"
#include "pkg/util/cmd/process_streams.hpp"

#include <cstdlib>
#include <ostream>
#include <string>

namespace kelp::util::cmd {
namespace {

void DefaultFatal(std::string_view text, int code) {
  std::ostream& err = *Process().Err;
  err << text;
  err.flush();
  std::exit(code);
}

FatalHandler& Handler() {
  static FatalHandler handler = DefaultFatal;
  return handler;
}

}  // namespace

FatalHandler BehaviorOnFatal(FatalHandler handler) {
  FatalHandler previous = std::move(Handler());
  Handler() = handler ? std::move(handler) : FatalHandler(DefaultFatal);
  return previous;
}

void CheckErr(const Error& error) {
  // The output could not be written because its reader went away: the
  // command ends quietly, as one ended by SIGPIPE would. Only that failure
  // does; any other is reported even when the reader has gone, or
  // `cmd | head` would hide it.
  if (error.As<OutputWriteFailure>() != nullptr && OutputReaderGone()) {
    Handler()("", kBrokenPipeExitCode);
    return;
  }
  // Messages carry texts from outside (a server's error code and message,
  // its headers, an HTML error page): control characters in them must not
  // reach the terminal as they are.
  std::string text = EscapeControlsKeepingLines(error.Message());
  if (text.empty() || text.back() != '\n') {
    text.push_back('\n');
  }
  Handler()(text, kErrorExitCode);
}

void CheckErr(const Status& status) {
  if (status) {
    return;
  }
  CheckErr(status.error());
}

}  // namespace kelp::util::cmd
