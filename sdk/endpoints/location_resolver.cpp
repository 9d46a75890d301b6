/*
 * Asks the location service for a product's host in a region and keeps the answer in the
 * process-wide caches. A fresh cached host is returned at once; otherwise a request is built, sent
 * through the caller's function and decoded. No service code, a status outside 200 to 299 or an
 * answer without a host gives an empty result without an error, so the next resolver gets its
 * turn.
 */
#include "sdk/endpoints/cache.hpp"
#include "sdk/endpoints/resolver.hpp"
#include "sdk/responses/json_reader.hpp"
#include "sdk/utils/clock.hpp"

#include <cstdint>

namespace kelp::sdk::endpoints {

namespace {

struct EndpointObj : responses::JsonRecord {
  std::string Type;
  std::string Namespace;
  std::string Id;
  std::string SerivceCode;
  std::string Endpoint;

  void BindJson(responses::JsonBinder& binder) override {
    binder.Bind("Type", Type);
    binder.Bind("Namespace", Namespace);
    binder.Bind("Id", Id);
    binder.Bind("SerivceCode", SerivceCode);
    binder.Bind("Endpoint", Endpoint);
  }
};

struct EndpointsObj : responses::JsonRecord {
  std::vector<EndpointObj> Endpoint;

  void BindJson(responses::JsonBinder& binder) override { binder.Bind("Endpoint", Endpoint); }
};

// The location service's answer; member names match in any letter case.
struct GetEndpointResponse : responses::JsonRecord {
  std::optional<EndpointsObj> Endpoints;
  std::string RequestId;
  bool Success = false;

  void BindJson(responses::JsonBinder& binder) override {
    binder.Bind("Endpoints", Endpoints);
    binder.Bind("RequestId", RequestId);
    binder.Bind("Success", Success);
  }
};

}  // namespace

ResolveResult LocationResolver::TryResolve(const ResolveParam& param) const {
  // Without a service code there is nothing to ask for, and the cache isn't consulted either.
  if (param.LocationProduct.empty()) {
    return {};
  }
  const std::string key = param.Product + "#" + param.RegionId;
  if (auto cached = EndpointCache().Get(key)) {
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // such an entry is treated as a miss.
    const auto* host = std::any_cast<std::string>(&*cached);
    if (host != nullptr && !host->empty() && !CheckCacheIsExpire(key)) {
      return {*host, true, std::nullopt};
    }
  }

  auto locationHost = LocationHost();
  if (!locationHost) {
    return {"", false, locationHost.error()};
  }
  auto request = requests::NewCommonRequest();
  request->Product = "Location";
  request->Version = "2015-06-12";
  request->ApiName = "DescribeEndpoints";
  request->SetDomain(*locationHost);
  request->Base().Method = "GET";
  request->SetScheme("HTTPS");
  request->Base().AcceptFormat = "JSON";
  request->GetQueryParams()["Id"] = param.RegionId;
  request->GetQueryParams()["ServiceCode"] = param.LocationProduct;
  request->GetQueryParams()["Type"] =
      param.LocationEndpointType.empty() ? "openAPI" : param.LocationEndpointType;
  request->TransToCvdRequest();

  // Checked after the cache, so a fresh cached host is still found when the caller has no function
  // to pass.
  if (!param.CommonApi) {
    return {"", false, Error("no client to ask the location service with")};
  }
  auto response = param.CommonApi(request);
  if (!response) {
    return {"", false, response.error()};
  }
  int status = response->GetHttpStatus();
  if (status < 200 || status > 299) {
    return {};
  }
  GetEndpointResponse answer;
  responses::DecodeOptions options;
  options.caseInsensitive = true;
  Status decoded = responses::DecodeJson(response->GetHttpContentString(), answer, options);
  if (!decoded) {
    return {"", false, decoded.error()};
  }
  // Only the first endpoint of the answer is used. If its host is empty, later ones are not tried
  // and nothing is cached.
  if (answer.Success && answer.Endpoints && !answer.Endpoints->Endpoint.empty() &&
      !answer.Endpoints->Endpoint.front().Endpoint.empty()) {
    const std::string host = answer.Endpoints->Endpoint.front().Endpoint;
    // The host is stored before its time. A reader between the two calls finds the old time or
    // none and fetches again; in reverse order it could take an outdated host for a fresh one.
    EndpointCache().Set(key, host);
    // std::any remembers the exact type, so the time is stored as the std::int64_t that the
    // cache's readers expect.
    LastRefreshCache().Set(key, std::int64_t{utils::UnixNow()});
    return {host, true, std::nullopt};
  }
  return {};
}

}  // namespace kelp::sdk::endpoints
