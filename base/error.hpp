#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kelp {

// Structured details that travel inside an Error (the client library's
// ClientError and ServerError, for example). The base layer only knows that
// details can render themselves as text.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Text() const = 0;
};

// A cheap, copyable error value: a message text, optionally backed by
// details. When details are present, Message() is their text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : m_message(std::move(message)) {}
  explicit Error(std::shared_ptr<const ErrorDetail> details)
      : m_details(std::move(details)) {}

  std::string Message() const { return m_details ? m_details->Text() : m_message; }

  // The details as type T, or nullptr when the error carries none of that type.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(m_details.get());
  }
  const std::shared_ptr<const ErrorDetail>& Details() const { return m_details; }

 private:
  std::string m_message;
  std::shared_ptr<const ErrorDetail> m_details;
};

template <class T>
using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> MakeError(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> MakeError(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Describes a failed system call the way users know it: "<what>: <strerror>".
std::string SystemErrorText(std::string_view what, int errnum);

// A system's text as this program's messages show it, starting in lower
// case: "Connection refused" becomes "connection refused", while a first
// word with more than one capital ("EOF", "CPU time limit exceeded",
// "I/O possible") is kept.
std::string LowercaseFirstLetter(std::string text);

}  // namespace kelp

#define KELP_CONCAT_INNER(a, b) a##b
#define KELP_CONCAT(a, b) KELP_CONCAT_INNER(a, b)

// Returns the error of an Expected/Status expression from the enclosing
// function, which must itself return an Expected or Status.
#define KELP_TRY(expr)                                                   \
  do {                                                                   \
    auto&& kelp_try_result_ = (expr);                                    \
    if (!kelp_try_result_) {                                             \
      return std::unexpected<::kelp::Error>(kelp_try_result_.error());   \
    }                                                                    \
  } while (false)

// Declares or assigns `lhs` from an Expected expression, returning its error.
#define KELP_TRY_ASSIGN(lhs, expr) \
  KELP_TRY_ASSIGN_IMPL(KELP_CONCAT(kelp_try_value_, __LINE__), lhs, expr)
#define KELP_TRY_ASSIGN_IMPL(tmp, lhs, expr)                \
  auto tmp = (expr);                                        \
  if (!tmp) {                                               \
    return std::unexpected<::kelp::Error>(tmp.error());     \
  }                                                         \
  lhs = std::move(*tmp)
