/*
 * Turns a failed answer of the service into a ServerError and then refines it. NewServerError
 * fills the object from the status and the body; WrapServerError adds the headers, offers the
 * error to the wrappers and masks the message last. The signature wrapper works on the message and
 * code that NewServerError extracted, so the error must be built before it is wrapped.
 */
#include "sdk/errors/server_error.hpp"

#include "base/json_string.hpp"
#include "sdk/responses/json_reader.hpp"
#include "sdk/utils/debug.hpp"

#include <fmt/format.h>

namespace kelp::sdk::errors {

namespace {

constexpr std::string_view kServerStringToSignMarker = "server string to sign is:";

// Absent headers give "map[]"; a header A with x and y followed by B with z gives "map[A:[x y]
// B:[z]]".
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

// A value in compact JSON.
void AppendCompact(const responses::JsonValue& value, std::string& out) {
  using Kind = responses::JsonValue::Kind;
  switch (value.kind) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += value.boolean ? "true" : "false";
      return;
    case Kind::Number:
      // The number's text is copied as it stands, so nothing is rounded or reformatted here.
      out += value.text;
      return;
    case Kind::String:
      out += JsonString(value.text, JsonEscaping::ControlsOnly);
      return;
    case Kind::Array:
      out.push_back('[');
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        AppendCompact(value.items[i], out);
      }
      out.push_back(']');
      return;
    case Kind::Object:
      out.push_back('{');
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += JsonString(value.members[i].first, JsonEscaping::ControlsOnly);
        out.push_back(':');
        AppendCompact(value.members[i].second, out);
      }
      out.push_back('}');
      return;
  }
}

// The text of the first member named `key`, unless it is null: the string
// the service sends; other JSON values (not expected) in compact JSON.
std::optional<std::string> MemberText(const responses::JsonValue& object, std::string_view key) {
  // The first match decides: when it is null the search ends, even if a later duplicate has a
  // value.
  for (const auto& [name, value] : object.members) {
    if (name != key) continue;
    if (value.kind == responses::JsonValue::Kind::Null) return std::nullopt;
    if (value.kind == responses::JsonValue::Kind::String) return value.text;
    std::string text;
    AppendCompact(value, text);
    return text;
  }
  return std::nullopt;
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
  // Set before parsing, so the raw content stays the message when the body is no JSON object, and
  // also when it is an object without a usable "Message".
  error->m_message = std::string(responseContent);
  error->m_comment = std::move(comment);

  const auto parsed = responses::ParseJson(responseContent);
  if (!parsed || parsed->kind != responses::JsonValue::Kind::Object) {
    return error;
  }
  const responses::JsonValue& object = *parsed;
  // Pairs each JSON name with a pointer to the member it fills, so one loop serves the five
  // fields. An absent or null member leaves its field as it was.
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
  // Without the client's text there is nothing to compare, so false leaves the error to the next
  // wrapper.
  if ((code != "SignatureDoesNotMatch" && code != "IncompleteSignature") || clientText.empty()) {
    return false;
  }
  std::string message = error.Message();
  auto marker = message.find(kServerStringToSignMarker);
  if (marker != std::string::npos) {
    auto start = marker + kServerStringToSignMarker.size();
    auto next = message.find(kServerStringToSignMarker, start);
    // The server's text runs from behind the first marker to the next marker or the end of the
    // message. In "server string to sign is:POST&a" it is "POST&a", taken without trimming.
    std::string serverText =
        message.substr(start, next == std::string::npos ? std::string::npos : next - start);
    // Equal texts mean that both sides signed the same input, which leaves the secret as the
    // difference.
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
  // Also reached when the message quotes no server text: the error counts as handled, with
  // Recommend unchanged.
  return true;
}

void WrapServerError(ServerError& error, utils::HeaderMap respHeaders, std::string stringToSign,
                     const utils::SensitiveParams& sensitive) {
  error.SetRespHeaders(std::move(respHeaders));
  std::map<std::string, std::string> context{{"StringToSign", std::move(stringToSign)}};
  const SignatureDostNotMatchWrapper signatureWrapper(sensitive);
  // The order of this array is the order of the attempts. It borrows pointers to locals, which
  // live until the loop is done.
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
