#pragma once

#include <iosfwd>

namespace kelp::util::cmd {

// The process's own standard streams. Nearly all output goes through a
// command's IOStreams; the few places that must bypass them (CheckErr, the
// dry-run printout, the delete confirmation, the kubectl runner) use these,
// so that tests can swap them for string streams.
struct ProcessStreams {
  std::istream* In;
  std::ostream* Out;
  std::ostream* Err;
};

ProcessStreams& Process();

}  // namespace kelp::util::cmd
