/*
 * Turns client-side failures into text and wraps them as general errors; a cause adds its own full
 * text, so nested causes print outermost first.
 */
#include "sdk/errors/client_error.hpp"

#include <fmt/format.h>

#include <memory>

namespace kelp::sdk::errors {

std::string ClientError::ErrorCode() const {
  return m_errorCode.empty() ? std::string(kDefaultClientErrorCode) : m_errorCode;
}

std::string ClientError::Error() const {
  std::string text = fmt::format("[{}] {}", ErrorCode(), m_message);
  // An error "outer" caused by "inner" prints "[SDK.TimeoutError] outer", then "caused by:", then
  // "[SDK.Inner] inner".
  if (m_originError) {
    text += "\ncaused by:\n";
    text += m_originError->Message();
  }
  return text;
}

kelp::Error NewClientError(std::string_view errorCode, std::string message,
                           std::optional<kelp::Error> originError) {
  return kelp::Error(std::make_shared<const ClientError>(std::string(errorCode), std::move(message),
                                                         std::move(originError)));
}

}  // namespace kelp::sdk::errors
