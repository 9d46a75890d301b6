/*
 * Picks the host a request is sent to and builds hosts from the endpoint rules. SelectEndpoint
 * tries one source after another, moving on while the host is still empty, and writes the result
 * into the request only at the end. An error from the rules or the resolver chain returns early
 * and leaves the request's domain as it was.
 */
#include "sdk/endpoints/endpoint_rules.hpp"

#include "sdk/endpoints/cache.hpp"
#include "sdk/utils/utils.hpp"

namespace kelp::sdk::endpoints {

namespace {

void ReplaceFirst(std::string& text, std::string_view from, std::string_view to) {
  auto pos = text.find(from);
  if (pos != std::string::npos) {
    text.replace(pos, from.size(), to);
  }
}

bool IsPublic(const std::string& network) { return network.empty() || network == "public"; }

}  // namespace

Expected<std::string> GetEndpointRules(const EndpointSettings& settings, const std::string& regionId,
                                       const std::string& product) {
  KELP_TRY_ASSIGN(std::string domain, ServiceDomain());
  std::string host;
  // For "regional", network "vpc", region "R1", product "Tarn" and domain "example.test" the
  // result is "tarn-vpc.R1.example.test".
  if (settings.EndpointType == "regional") {
    if (regionId.empty()) {
      return MakeError("RegionId is empty, please set a valid RegionId.");
    }
    host = "<product><network>.<region_id>." + domain;
    ReplaceFirst(host, "<region_id>", regionId);
  } else {
    host = "<product><network>." + domain;
  }
  ReplaceFirst(host, "<product>", utils::ToLower(product));
  ReplaceFirst(host, "<network>", IsPublic(settings.Network) ? std::string() : "-" + settings.Network);
  return host;
}

Status SelectEndpoint(const EndpointSettings& settings, const std::string& clientRegionId,
                      requests::CvdRequest& request, const CommonApiFunc& commonApi) {
  const std::string region = request.GetRegionId().empty() ? clientRegionId : request.GetRegionId();
  const std::string product = request.GetProduct();
  std::string host = request.GetDomain();
  if (host.empty()) {
    host = settings.Domain;
  }
  if (host.empty()) {
    host = GetEndpointFromMap(region, product);
  }
  // Sts requests that carry query parameters skip the map and the rules and go on to the resolver
  // chain. The product is compared with its letter case.
  if (host.empty() && !settings.EndpointType.empty() &&
      !(product == "Sts" && !request.GetQueryParams().empty())) {
    // The endpoint map holds public hosts only as far as this test goes: with network "vpc" it is
    // ignored and the rules build the host. A region that is missing or mapped to empty text also
    // falls through to the rules.
    if ((settings.EndpointMap && settings.Network.empty()) || settings.Network == "public") {
      if (settings.EndpointMap) {
        auto it = settings.EndpointMap->find(region);
        if (it != settings.EndpointMap->end()) {
          host = it->second;
        }
      }
    }
    if (host.empty()) {
      KELP_TRY_ASSIGN(host, GetEndpointRules(settings, region, product));
    }
  }
  if (host.empty()) {
    ResolveParam param;
    param.Domain = request.GetDomain();
    param.Product = product;
    param.RegionId = region;
    param.LocationProduct = request.GetLocationServiceCode();
    param.LocationEndpointType = request.GetLocationEndpointType();
    param.CommonApi = commonApi;
    KELP_TRY_ASSIGN(host, Resolve(param));
  }
  request.SetDomain(host);
  return {};
}

}  // namespace kelp::sdk::endpoints
