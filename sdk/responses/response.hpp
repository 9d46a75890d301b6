#pragma once

#include "base/error.hpp"
#include "sdk/transport/http_transport.hpp"
#include "sdk/utils/headers.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kelp::sdk::responses {

// The answer of a call as the pipeline works with it.
class CvdResponse {
 public:
  virtual ~CvdResponse() = default;
  virtual std::span<const std::uint8_t> GetHttpContentBytes() const = 0;
  virtual const std::string& GetHttpContentString() const = 0;
  virtual const utils::HeaderMap& GetHttpHeaders() const = 0;
  virtual int GetHttpStatus() const = 0;
  virtual std::shared_ptr<const transport::HttpResponse> GetOriginHttpResponse() const = 0;
  // True for statuses 200 to 299.
  virtual bool IsSuccess() const = 0;
  // Takes status, headers and body from the HTTP answer.
  virtual Status parseFromHttpResponse(std::shared_ptr<const transport::HttpResponse> response) = 0;
};

// The state every response holds. Typed responses derive from it (and from
// JsonRecord, to bind their members).
class BaseResponse : public CvdResponse {
 public:
  std::span<const std::uint8_t> GetHttpContentBytes() const override;
  // The body stays in the HTTP answer it was read from (answers can be many
  // megabytes; they are not copied).
  const std::string& GetHttpContentString() const override;
  const utils::HeaderMap& GetHttpHeaders() const override { return m_httpHeaders; }
  int GetHttpStatus() const override { return m_httpStatus; }
  std::shared_ptr<const transport::HttpResponse> GetOriginHttpResponse() const override {
    return m_originHttpResponse;
  }
  bool IsSuccess() const override { return m_httpStatus >= 200 && m_httpStatus <= 299; }
  Status parseFromHttpResponse(std::shared_ptr<const transport::HttpResponse> response) override;

  // "<protocol> <status>\n", one "Name: v1;v2\n" line per header, an empty
  // line, then the body and "\n".
  std::string String() const;

 private:
  int m_httpStatus = 0;
  utils::HeaderMap m_httpHeaders;
  std::shared_ptr<const transport::HttpResponse> m_originHttpResponse;
};

// The answer of a generic request; its body is left as it came.
class CommonResponse : public CvdResponse {
 public:
  CommonResponse() : m_base(std::make_shared<BaseResponse>()) {}

  std::span<const std::uint8_t> GetHttpContentBytes() const override { return m_base->GetHttpContentBytes(); }
  const std::string& GetHttpContentString() const override { return m_base->GetHttpContentString(); }
  const utils::HeaderMap& GetHttpHeaders() const override { return m_base->GetHttpHeaders(); }
  int GetHttpStatus() const override { return m_base->GetHttpStatus(); }
  std::shared_ptr<const transport::HttpResponse> GetOriginHttpResponse() const override {
    return m_base->GetOriginHttpResponse();
  }
  bool IsSuccess() const override { return m_base->IsSuccess(); }
  Status parseFromHttpResponse(std::shared_ptr<const transport::HttpResponse> response) override {
    return m_base->parseFromHttpResponse(std::move(response));
  }
  std::string String() const { return m_base->String(); }
  const std::shared_ptr<BaseResponse>& GetBaseResponse() const { return m_base; }

 private:
  std::shared_ptr<BaseResponse> m_base;
};

CommonResponse NewCommonResponse();

// Reads the answer into the response: a status outside 200..299 becomes a
// ServerError; a generic response or an empty body is left undecoded;
// otherwise a "JSON" body (any letter case) is decoded leniently into the
// typed response (failure: SDK.JsonUnmarshalError) and an "XML" body with
// the minimal XML reader (its error unchanged). Other formats: no decoding.
Status Unmarshal(CvdResponse& response, std::shared_ptr<const transport::HttpResponse> httpResponse,
                 const std::string& format);

}  // namespace kelp::sdk::responses
