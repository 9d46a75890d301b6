/*
 * Reads an HTTP answer into a response object and, where the format calls for it, decodes the body
 * into the response's bound members. Unmarshal stores the answer first, then judges the status,
 * then decodes, so status, headers and raw body stay readable after a failed status or decode. The
 * body accessors look through the shared HTTP answer and copy nothing.
 */
#include "sdk/responses/response.hpp"

#include "sdk/errors/client_error.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/responses/json_reader.hpp"
#include "sdk/responses/xml_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kelp::sdk::responses {

namespace {

// The lambda takes unsigned char because toupper has undefined behaviour for negative char values,
// such as bytes above 127 where char is signed.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A response that is not a JsonRecord has no members to fill; its body is
// still checked to be a document of the format.
class NoMembers : public JsonRecord {
 public:
  void BindJson(JsonBinder&) override {}
};

}  // namespace

// The static empty string gives the returned reference something to refer to before an answer is
// stored. Otherwise the reference lasts only while that HTTP answer is alive.
const std::string& BaseResponse::GetHttpContentString() const {
  static const std::string kNoBody;
  return m_originHttpResponse ? m_originHttpResponse->Body : kNoBody;
}

std::span<const std::uint8_t> BaseResponse::GetHttpContentBytes() const {
  const std::string& body = GetHttpContentString();
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

Status BaseResponse::parseFromHttpResponse(std::shared_ptr<const transport::HttpResponse> response) {
  if (!response) {
    return MakeError("no HTTP response to read");
  }
  m_httpStatus = response->StatusCode;
  // Without this, a second call on the same object would append to the previous answer's values.
  m_httpHeaders.clear();
  for (const auto& [name, value] : response->Headers) {
    m_httpHeaders[name].push_back(value);
  }
  // Moved last, since the lines above still read through the pointer.
  m_originHttpResponse = std::move(response);
  return {};
}

std::string BaseResponse::String() const {
  std::string out;
  if (m_originHttpResponse) {
    out = fmt::format("{} {}\n", m_originHttpResponse->Protocol, m_originHttpResponse->Status());
  }
  for (const auto& [name, values] : m_httpHeaders) {
    out += name;
    out += ": ";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) {
        out.push_back(';');
      }
      out += values[i];
    }
    out += "\n";
  }
  out += "\n";
  out += GetHttpContentString();
  out += "\n";
  return out;
}

CommonResponse NewCommonResponse() { return CommonResponse(); }

Status Unmarshal(CvdResponse& response, std::shared_ptr<const transport::HttpResponse> httpResponse,
                 const std::string& format) {
  KELP_TRY(response.parseFromHttpResponse(std::move(httpResponse)));
  if (!response.IsSuccess()) {
    return std::unexpected(
        Error(errors::NewServerError(response.GetHttpStatus(), response.GetHttpContentString(), "")));
  }
  if (dynamic_cast<CommonResponse*>(&response) != nullptr || response.GetHttpContentString().empty()) {
    return {};
  }
  NoMembers none;
  // The two bases are unrelated, so this casts across the complete object and yields null when the
  // response is not a JsonRecord.
  auto* record = dynamic_cast<JsonRecord*>(&response);
  JsonRecord& target = record != nullptr ? *record : none;
  const std::string upper = Upper(format);
  if (upper == "JSON") {
    Status decoded = DecodeJson(response.GetHttpContentString(), target);
    if (!decoded) {
      return std::unexpected(errors::NewClientError(
          errors::kJsonUnmarshalErrorCode, std::string(errors::kJsonUnmarshalErrorMessage), decoded.error()));
    }
    return {};
  }
  if (upper == "XML") {
    KELP_TRY_ASSIGN(JsonValue value, ParseXml(response.GetHttpContentString()));
    DecodeOptions options;
    // One <Items> element arrives as a single value, two as an array; this lets both fill a
    // vector.
    options.singleAsList = true;
    return DecodeValue(value, target, options, "");
  }
  return {};
}

}  // namespace kelp::sdk::responses
