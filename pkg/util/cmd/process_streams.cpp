/*
 * Keeps one changeable set of stream pointers, first aimed at the standard streams.
 */
#include "pkg/util/cmd/process_streams.hpp"

#include <iostream>

namespace kelp::util::cmd {

ProcessStreams& Process() {
  static ProcessStreams streams{&std::cin, &std::cout, &std::cerr};
  return streams;
}

}  // namespace kelp::util::cmd
