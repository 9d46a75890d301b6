#pragma once

#include "base/error.hpp"

#include <memory>
#include <string>
#include <utility>

namespace kelp {

// The error of a write to the command's output that did not go through.
// It is told apart from every other failure so that a command whose output
// reader went away can end quietly for that reason alone; any other error
// is still reported.
class OutputWriteFailure final : public ErrorDetail {
 public:
  explicit OutputWriteFailure(std::string text = "failed to write output") : m_text(std::move(text)) {}
  std::string Text() const override { return m_text; }

 private:
  std::string m_text;
};

// "failed to write output", or `text` when the failure is told with more.
inline std::unexpected<Error> OutputWriteFailed(std::string text = "failed to write output") {
  return MakeError(Error(std::make_shared<const OutputWriteFailure>(std::move(text))));
}

}  // namespace kelp
