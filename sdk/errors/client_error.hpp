#pragma once

#include "sdk/errors/sdk_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelp::sdk::errors {

// Codes of the client library's ClientError values.
inline constexpr std::string_view kDefaultClientErrorCode = "SDK.ClientError";
inline constexpr std::string_view kJsonUnmarshalErrorCode = "SDK.JsonUnmarshalError";
inline constexpr std::string_view kCanNotResolveEndpointErrorCode = "SDK.CanNotResolveEndpoint";
inline constexpr std::string_view kUnsupportedParamPositionErrorCode = "SDK.UnsupportedParamPosition";
inline constexpr std::string_view kTimeoutErrorCode = "SDK.TimeoutError";
inline constexpr std::string_view kAsyncFunctionNotEnabledCode = "SDK.AsyncFunctionNotEnabled";
inline constexpr std::string_view kUnknownRequestTypeErrorCode = "SDK.UnknownRequestType";
inline constexpr std::string_view kUnsupportedCredentialErrorCode = "SDK.UnsupportedCredential";

inline constexpr std::string_view kJsonUnmarshalErrorMessage =
    "Failed to unmarshal response, but you can get the data via "
    "response.GetHttpStatusCode() and response.GetHttpContentString()";
inline constexpr std::string_view kAsyncFunctionNotEnabledMessage =
    "Async function is not enabled in client, please invoke 'client.EnableAsync' function";

// A failure found on the client side. Text: "[<code>] <message>", followed by
// "\ncaused by:\n" and the cause's text when there is a cause.
class ClientError : public SdkError {
 public:
  ClientError(std::string errorCode, std::string message, std::optional<kelp::Error> originError)
      : m_errorCode(std::move(errorCode)),
        m_message(std::move(message)),
        m_originError(std::move(originError)) {}

  std::string Error() const override;
  std::string String() const { return Error(); }
  // The code, or "SDK.ClientError" when it has none.
  std::string ErrorCode() const override;
  // Always 400.
  int HttpStatus() const override { return 400; }
  std::string Message() const override { return m_message; }
  std::optional<kelp::Error> OriginError() const override { return m_originError; }

 private:
  std::string m_errorCode;
  std::string m_message;
  std::optional<kelp::Error> m_originError;
};

// A kelp::Error carrying a ClientError.
kelp::Error NewClientError(std::string_view errorCode, std::string message,
                           std::optional<kelp::Error> originError = std::nullopt);

}  // namespace kelp::sdk::errors
