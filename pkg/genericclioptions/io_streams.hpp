#pragma once

#include <iosfwd>

namespace kelp::genericclioptions {

// The three streams handed to every command. Commands write results to Out.
struct IOStreams {
  std::istream* In = nullptr;
  std::ostream* Out = nullptr;
  std::ostream* ErrOut = nullptr;
};

}  // namespace kelp::genericclioptions
