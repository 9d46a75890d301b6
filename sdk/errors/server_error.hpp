#pragma once

#include "sdk/errors/sdk_error.hpp"
#include "sdk/utils/headers.hpp"
#include "sdk/utils/mask.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::sdk::errors {

// A failure answered by the service: a status outside 200..299. Its text is
// six lines:
//   SDK.ServerError
//   ErrorCode: <code>
//   Recommend: <comment><recommend>
//   RequestId: <request id>
//   Message: <message>
//   RespHeaders: map[<Name>:[<v1> <v2>] ...]
class ServerError : public SdkError {
 public:
  std::string Error() const override;
  std::string ErrorCode() const override { return m_errorCode; }
  int HttpStatus() const override { return m_httpStatus; }
  std::string Message() const override { return m_message; }
  std::optional<kelp::Error> OriginError() const override { return std::nullopt; }
  std::string HostId() const { return m_hostId; }
  std::string RequestId() const { return m_requestId; }
  std::string Recommend() const { return m_recommend; }
  std::string Comment() const { return m_comment; }

  const std::optional<utils::HeaderMap>& RespHeaders() const { return m_respHeaders; }
  void SetRespHeaders(utils::HeaderMap headers) { m_respHeaders = std::move(headers); }
  void SetRecommend(std::string recommend) { m_recommend = std::move(recommend); }
  void SetMessage(std::string message) { m_message = std::move(message); }
  void SetErrorCode(std::string code) { m_errorCode = std::move(code); }
  void SetRequestId(std::string id) { m_requestId = std::move(id); }
  void SetHostId(std::string id) { m_hostId = std::move(id); }

 private:
  friend std::shared_ptr<ServerError> NewServerError(int, std::string_view, std::string);

  std::optional<utils::HeaderMap> m_respHeaders;
  int m_httpStatus = 0;
  std::string m_requestId;
  std::string m_hostId;
  std::string m_errorCode;
  std::string m_recommend;
  std::string m_message;
  std::string m_comment;
};

// Builds a ServerError from an answer: the whole content is the message
// unless the content is a JSON object whose "RequestId", "HostId", "Code",
// "Recommend" and "Message" members (when present and not null) fill the
// fields of the same meaning.
std::shared_ptr<ServerError> NewServerError(int httpStatus, std::string_view responseContent,
                                            std::string comment);

// Improves a service error in place; returns true when it handled it.
class ServerErrorWrapper {
 public:
  virtual ~ServerErrorWrapper() = default;
  virtual bool tryWrap(ServerError& error, const std::map<std::string, std::string>& context) const = 0;
};

// For "SignatureDoesNotMatch" and "IncompleteSignature": compares the
// server's string-to-sign quoted in the message with the client's
// (context["StringToSign"]) and says in Recommend which side is at fault.
class SignatureDostNotMatchWrapper : public ServerErrorWrapper {
 public:
  explicit SignatureDostNotMatchWrapper(utils::SensitiveParams sensitive = utils::DefaultSensitiveParams())
      : m_sensitive(std::move(sensitive)) {}
  bool tryWrap(ServerError& error, const std::map<std::string, std::string>& context) const override;

 private:
  utils::SensitiveParams m_sensitive;
};

inline constexpr std::string_view kIssueTrackerUrl = "https://github.com/corvidcloud/kelpctl/issues";

// Sets the answer's headers on the error and runs the wrappers in order
// until one handles it. Values of the sensitive parameters are masked in the
// debug lines the wrappers write and, afterwards, in the error's message,
// where a service may echo the request.
void WrapServerError(ServerError& error, utils::HeaderMap respHeaders, std::string stringToSign,
                     const utils::SensitiveParams& sensitive);

}  // namespace kelp::sdk::errors
