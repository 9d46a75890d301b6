#pragma once

#include "base/error.hpp"
#include "pkg/api/json.hpp"

#include <chrono>
#include <iosfwd>
#include <string_view>

namespace kelp::cmd::list {

// Prints the body of a "DescribeVirtualNodes" answer. The body is decoded
// first whatever the format, so an answer that is not valid JSON fails even
// for "raw". Formats, compared exactly:
//   "raw"   the body as received and a line feed;
//   "json"  the JSON of the node list (null when the answer has none) and a
//           line feed;
//   "wide"  the wide table;
//   other   the default table (also "RAW", "yaml" and the empty format).
// Ages in the tables are measured at `now`. A write error is returned. The
// tables are built while the body is read, without keeping every record.
Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out,
                         std::chrono::system_clock::time_point now);

// The same with ages measured at the current time.
Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out);

}  // namespace kelp::cmd::list
