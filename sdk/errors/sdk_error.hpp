#pragma once

#include "base/error.hpp"

#include <optional>
#include <string>

namespace kelp::sdk::errors {

// The common face of the client library's two error kinds (ClientError and
// ServerError). They travel inside a kelp::Error as its details, so callers
// print error.Message() and look closer with error.As<ServerError>().
// (The interface cannot be called Error: a C++ class cannot have a member
// function of its own name.)
class SdkError : public ErrorDetail {
 public:
  // The full text, as printed to the user.
  virtual std::string Error() const = 0;
  virtual std::string ErrorCode() const = 0;
  virtual int HttpStatus() const = 0;
  virtual std::string Message() const = 0;
  virtual std::optional<kelp::Error> OriginError() const = 0;

  std::string Text() const final { return Error(); }
};

}  // namespace kelp::sdk::errors
