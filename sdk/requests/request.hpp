#pragma once

#include "base/error.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::sdk::transport {
class BodySink;
}

namespace kelp::sdk::requests {

using Duration = std::chrono::nanoseconds;
using StringMap = std::map<std::string, std::string>;

// The word naming this client's implementation language: the "x-sdk-client"
// header says "cpp/1.0.0", and "cpp" is the user-agent key that the client
// fills itself (together with "core").
inline constexpr std::string_view kRuntimeName = "cpp";
inline constexpr std::string_view kSdkClientHeaderValue = "cpp/1.0.0";

// The fields every request has. A generic request and the RPC or ROA
// request made from it hold the same record, so a header or parameter set
// through either is seen by both. Durations of 0 and absent flags mean
// "not set: use the client's value".
struct baseRequest {
  std::string Scheme;
  std::string Method = "GET";
  std::string Domain;
  std::string Port;
  std::string RegionId;
  Duration ReadTimeout{0};
  Duration ConnectTimeout{0};
  std::optional<bool> isInsecure;
  std::optional<StringMap> userAgent;
  std::string product;
  std::string version;
  std::string actionName;
  std::string AcceptFormat = "JSON";
  StringMap QueryParams;
  StringMap Headers;
  StringMap FormParams;
  std::string Content;
  std::string locationServiceCode;
  std::string locationEndpointType;
  std::string queries;
  std::string stringToSign;
  // Takes the body of a successful answer, in pieces as it arrives where the
  // call allows; the response's body is then empty.
  transport::BodySink* bodySink = nullptr;
};

// A fresh record with the defaults: method "GET", accept format "JSON" and
// the headers "x-sdk-client", "x-sdk-invoke-type: normal" and
// "Accept-Encoding: identity".
std::shared_ptr<baseRequest> defaultBaseRequest();

// The interface through which the signer and the call pipeline see any
// request. Four operations depend on the style (RPC or ROA); all others are
// plain accesses to the shared baseRequest.
class CvdRequest {
 public:
  virtual ~CvdRequest() = default;

  // Path and query as used in signing.
  virtual std::string BuildQueries() = 0;
  // The complete URL.
  virtual std::string BuildUrl() = 0;
  // The body to send; nullopt means no body at all.
  virtual std::optional<std::string> GetBodyReader() = 0;
  // "RPC" or "ROA".
  virtual std::string GetStyle() = 0;
  // Fails with "not support" on RPC requests, which have no path parameters.
  virtual Status addPathParam(const std::string& name, const std::string& value) = 0;

  virtual baseRequest& Base() = 0;
  virtual const baseRequest& Base() const = 0;

  std::string GetAcceptFormat() const { return Base().AcceptFormat; }
  std::string GetActionName() const { return Base().actionName; }
  Duration GetConnectTimeout() const { return Base().ConnectTimeout; }
  std::string GetContent() const { return Base().Content; }
  std::string GetDomain() const { return Base().Domain; }
  StringMap& GetFormParams() { return Base().FormParams; }
  std::optional<bool> GetHTTPSInsecure() const { return Base().isInsecure; }
  StringMap& GetHeaders() { return Base().Headers; }
  std::string GetLocationEndpointType() const { return Base().locationEndpointType; }
  std::string GetLocationServiceCode() const { return Base().locationServiceCode; }
  std::string GetMethod() const { return Base().Method; }
  std::string GetPort() const { return Base().Port; }
  std::string GetProduct() const { return Base().product; }
  StringMap& GetQueryParams() { return Base().QueryParams; }
  Duration GetReadTimeout() const { return Base().ReadTimeout; }
  std::string GetRegionId() const { return Base().RegionId; }
  std::string GetScheme() const { return Base().Scheme; }
  std::string GetStringToSign() const { return Base().stringToSign; }
  const std::optional<StringMap>& GetUserAgent() const { return Base().userAgent; }
  std::string GetVersion() const { return Base().version; }

  void SetConnectTimeout(Duration timeout) { Base().ConnectTimeout = timeout; }
  void SetContent(std::string content) { Base().Content = std::move(content); }
  void SetDomain(std::string domain) { Base().Domain = std::move(domain); }
  void SetHTTPSInsecure(bool insecure) { Base().isInsecure = insecure; }
  void SetReadTimeout(Duration timeout) { Base().ReadTimeout = timeout; }
  void SetScheme(std::string scheme) { Base().Scheme = std::move(scheme); }
  void SetStringToSign(std::string text) { Base().stringToSign = std::move(text); }
  void SetVersion(std::string version) { Base().version = std::move(version); }
  transport::BodySink* GetBodySink() const { return Base().bodySink; }
  void SetBodySink(transport::BodySink* sink) { Base().bodySink = sink; }

  void addFormParam(const std::string& name, const std::string& value) { Base().FormParams[name] = value; }
  void addHeaderParam(const std::string& name, const std::string& value) { Base().Headers[name] = value; }
  void addQueryParam(const std::string& name, const std::string& value) { Base().QueryParams[name] = value; }

  // Adds a per-call user-agent item; the keys "core" and "cpp" (any letter
  // case) are the client's own and are ignored. The map is created on the
  // first call either way.
  void AppendUserAgent(const std::string& key, const std::string& value);

  void SetContentType(const std::string& value) { Base().Headers["Content-Type"] = value; }
  // The "Content-Type" header, or nullopt when it is not set.
  std::optional<std::string> GetContentType() const;
};

// Applies the user-agent rule shared by requests and the client.
void AppendUserAgentItem(std::optional<StringMap>& items, const std::string& key, const std::string& value);

// RPC style: parameters in the query of a request to "/".
class RpcRequest : public CvdRequest {
 public:
  RpcRequest() : m_base(defaultBaseRequest()) {}
  explicit RpcRequest(std::shared_ptr<baseRequest> base) : m_base(std::move(base)) {}

  // Starts afresh with method "POST", the API's names and the headers
  // "x-cvd-version" and "x-cvd-action".
  void InitWithApiInfo(const std::string& product, const std::string& version, const std::string& action,
                       const std::string& serviceCode, const std::string& endpointType);

  // "/?" and the form-encoded query (also stored as the request's queries).
  std::string BuildQueries() override;
  // "<scheme>://<host>[:<port>]/?<query>", scheme in lower case.
  std::string BuildUrl() override;
  // The form-encoded form parameters; an empty body when there are none.
  std::optional<std::string> GetBodyReader() override;
  std::string GetStyle() override { return "RPC"; }
  Status addPathParam(const std::string& name, const std::string& value) override;
  baseRequest& Base() override { return *m_base; }
  const baseRequest& Base() const override { return *m_base; }

 private:
  std::shared_ptr<baseRequest> m_base;
};

// ROA style: a path built from a pattern with "[name]" placeholders.
class RoaRequest : public CvdRequest {
 public:
  RoaRequest() : m_base(defaultBaseRequest()), m_pathParams(std::make_shared<StringMap>()) {}
  RoaRequest(std::shared_ptr<baseRequest> base, std::shared_ptr<StringMap> pathParams)
      : m_base(std::move(base)), m_pathParams(std::move(pathParams)) {}

  // Starts afresh (method stays "GET") with the API's names, the path pattern
  // and the headers "x-cvd-version" and "x-cvd-action"; version stays empty.
  void InitWithApiInfo(const std::string& product, const std::string& version, const std::string& action,
                       const std::string& pathPattern, const std::string& serviceCode,
                       const std::string& endpointType);

  // The path with its placeholders filled, then "?" and the raw (not
  // encoded) sorted query, "name=value" or a bare name for empty values.
  std::string BuildQueries() override;
  // "<scheme>://<host>:<port><path>" (the colon even when the port is
  // empty), then "?" and the form-encoded query when there is one.
  std::string BuildUrl() override;
  // Form parameters when there are any, else the content when non-empty,
  // else no body.
  std::optional<std::string> GetBodyReader() override;
  std::string GetStyle() override { return "ROA"; }
  Status addPathParam(const std::string& name, const std::string& value) override;
  baseRequest& Base() override { return *m_base; }
  const baseRequest& Base() const override { return *m_base; }

  const std::string& PathPattern() const { return m_pathPattern; }
  void SetPathPattern(std::string pattern) { m_pathPattern = std::move(pattern); }
  StringMap& PathParams() { return *m_pathParams; }

 private:
  std::string buildPath() const;

  std::shared_ptr<baseRequest> m_base;
  std::string m_pathPattern;
  std::shared_ptr<StringMap> m_pathParams;
};

}  // namespace kelp::sdk::requests
