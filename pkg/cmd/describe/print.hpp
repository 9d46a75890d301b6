#pragma once

#include "base/error.hpp"

#include <chrono>
#include <iosfwd>
#include <string_view>

namespace kelp::cmd::describe {

// Prints the one virtual node of a "DescribeVirtualNodes" answer.
//   - "raw": the body as received and a line feed, without decoding it.
//   - otherwise the body is decoded (its error returned); no node gives
//     "not found kelp <kelpId>\n", more than one "found two kelps <body>\n";
//     one node prints the fourteen-line detail block (values HTML-escaped,
//     the last line without a line feed), then the tags and the events
//     tables when the node has any. Event ages are measured at `now`.
// A write error of the detail block is returned as
// "parse to template failed: <error>"; one of the tables as it is.
Status printVirtualNode(std::string_view body, std::string_view kelpId, std::string_view outputFormat,
                        std::ostream& out, std::chrono::system_clock::time_point now);

// The same with ages measured at the current time.
Status printVirtualNode(std::string_view body, std::string_view kelpId, std::string_view outputFormat,
                        std::ostream& out);

}  // namespace kelp::cmd::describe
