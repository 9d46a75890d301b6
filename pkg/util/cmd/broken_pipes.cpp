#include "pkg/util/cmd/broken_pipes.hpp"

#include "pkg/util/cmd/process_streams.hpp"

#include <cstdio>
#include <ostream>

namespace kelp::util::cmd {

bool OutputReaderGone() { return !*Process().Out && ReaderGone(fileno(stdout)); }

}  // namespace kelp::util::cmd
