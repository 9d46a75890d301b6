#include "sdk/errors/server_error.hpp"

#include "sdk/utils/debug.hpp"

#include <fmt/format.h>
#include <simdjson.h>

namespace kelp::sdk::errors {

namespace {

constexpr std::string_view kServerStringToSignMarker = "server string to sign is:";

std::string HeadersText(const std::optional<utils::HeaderMap>& headers) {
  std::string out = "map[";
  if (headers) {
    bool first = true;
    for (const auto& [name, values] : *headers) {
      if (!first) {
        out.push_back(' ');
      }
      first = false;
      out += name;
      out += ":[";
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
          out.push_back(' ');
        }
        out += values[i];
      }
      out.push_back(']');
    }
  }
  out.push_back(']');
  return out;
}

// The text of a member that the service sends as a string; other JSON values
// (not expected) are kept in their compact JSON form.
std::optional<std::string> MemberText(simdjson::dom::object object, std::string_view key) {
  simdjson::dom::element value;
  if (object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) {
    return std::nullopt;
  }
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) {
    return std::string(text);
  }
  return simdjson::minify(value);
}

}  // namespace

std::string ServerError::Error() const {
  return fmt::format(
      "SDK.ServerError\nErrorCode: {}\nRecommend: {}{}\nRequestId: {}\nMessage: {}\nRespHeaders: {}",
      m_errorCode, m_comment, m_recommend, m_requestId, m_message, HeadersText(m_respHeaders));
}

std::shared_ptr<ServerError> NewServerError(int httpStatus, std::string_view responseContent,
                                            std::string comment) {
  auto error = std::make_shared<ServerError>();
  error->m_httpStatus = httpStatus;
  error->m_message = std::string(responseContent);
  error->m_comment = std::move(comment);

  simdjson::dom::parser parser;
  simdjson::padded_string padded(responseContent);
  simdjson::dom::object object;
  if (parser.parse(padded).get(object) != simdjson::SUCCESS) {
    return error;
  }
  const std::pair<std::string_view, std::string ServerError::*> members[] = {
      {"RequestId", &ServerError::m_requestId}, {"HostId", &ServerError::m_hostId},
      {"Code", &ServerError::m_errorCode},      {"Recommend", &ServerError::m_recommend},
      {"Message", &ServerError::m_message},
  };
  for (const auto& [key, field] : members) {
    if (auto text = MemberText(object, key)) {
      (*error).*field = std::move(*text);
    }
  }
  return error;
}

bool SignatureDostNotMatchWrapper::tryWrap(ServerError& error,
                                           const std::map<std::string, std::string>& context) const {
  auto it = context.find("StringToSign");
  std::string clientText = it == context.end() ? std::string() : it->second;
  std::string code = error.ErrorCode();
  if ((code != "SignatureDoesNotMatch" && code != "IncompleteSignature") || clientText.empty()) {
    return false;
  }
  std::string message = error.Message();
  auto marker = message.find(kServerStringToSignMarker);
  if (marker != std::string::npos) {
    auto start = marker + kServerStringToSignMarker.size();
    auto next = message.find(kServerStringToSignMarker, start);
    std::string serverText =
        message.substr(start, next == std::string::npos ? std::string::npos : next - start);
    if (serverText == clientText) {
      error.SetRecommend("InvalidAccessKeySecret: Please check you AccessKeySecret");
    } else {
      utils::Debug("Client StringToSign: {}", utils::MaskSensitive(clientText, m_sensitive));
      utils::Debug("Server StringToSign: {}", utils::MaskSensitive(serverText, m_sensitive));
      error.SetRecommend(
          fmt::format("This may be a bug with the SDK and we hope you can submit this question in the "
                      "github issue({}), thanks very much",
                      kIssueTrackerUrl));
    }
  }
  return true;
}

void WrapServerError(ServerError& error, utils::HeaderMap respHeaders, std::string stringToSign,
                     const utils::SensitiveParams& sensitive) {
  error.SetRespHeaders(std::move(respHeaders));
  std::map<std::string, std::string> context{{"StringToSign", std::move(stringToSign)}};
  const SignatureDostNotMatchWrapper signatureWrapper(sensitive);
  const ServerErrorWrapper* wrappers[] = {&signatureWrapper};
  for (const ServerErrorWrapper* wrapper : wrappers) {
    if (wrapper->tryWrap(error, context)) {
      break;
    }
  }
  // Masked only now: the signature wrapper compares the unmasked texts.
  error.SetMessage(utils::MaskSensitive(error.Message(), sensitive));
}

}  // namespace kelp::sdk::errors
