#pragma once

#include "base/error.hpp"
#include "pkg/api/json.hpp"

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>

namespace kelp::cmd::list {

// Prints the body of a "DescribeVirtualNodes" answer that arrives in
// pieces. The nodes are read and checked as they come; nothing is written
// until the whole answer has been read, so an answer that is not valid JSON
// fails even for "raw" and prints nothing. Formats, compared exactly:
//   "raw"   the body as received and a line feed;
//   "json"  the JSON of the node list (null when the answer has none) and a
//           line feed;
//   "wide"  the wide table;
//   other   the default table (also "RAW", "yaml" and the empty format).
// Ages in the tables are measured at `now`. The tables keep the cells of
// their rows, "json" the text it will print and "raw" the body; neither the
// records of all nodes nor (but for "raw") the body are held.
class ListingPrinter {
 public:
  // `alsoTo`, when given, receives every node as well, with at least its id
  // and name filled in.
  ListingPrinter(std::string_view outputFormat, std::chrono::system_clock::time_point now,
                 api::NodeConsumer* alsoTo = nullptr);
  ~ListingPrinter();
  ListingPrinter(const ListingPrinter&) = delete;
  ListingPrinter& operator=(const ListingPrinter&) = delete;

  void Feed(std::string_view piece);
  // Ends the answer and prints it; the decoding error or a write error is
  // returned.
  Status Finish(std::ostream& out);

 private:
  friend Status printVirtualNodes(api::JsonText, std::string_view, std::ostream&,
                                  std::chrono::system_clock::time_point);
  // `raw`: the answer's text when it is held whole, else what was fed.
  Status Finish(std::ostream& out, std::optional<std::string_view> raw);
  struct State;
  std::unique_ptr<State> m_state;
};

// Prints an answer held whole, as a ListingPrinter fed with it at once.
Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out,
                         std::chrono::system_clock::time_point now);

// The same with ages measured at the current time.
Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out);

}  // namespace kelp::cmd::list
