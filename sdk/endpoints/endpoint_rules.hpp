#pragma once

#include "base/error.hpp"
#include "sdk/endpoints/resolver.hpp"
#include "sdk/requests/request.hpp"

#include <map>
#include <optional>
#include <string>

namespace kelp::sdk::endpoints {

// The client's endpoint settings (the Client embeds them).
struct EndpointSettings {
  // A fixed host for every call; empty: not set.
  std::string Domain;
  // Per-region hosts; absent by default.
  std::optional<std::map<std::string, std::string>> EndpointMap;
  // Empty: endpoint rules off; "regional": "<product><network>.<region>.<domain>";
  // anything else: "<product><network>.<domain>".
  std::string EndpointType;
  // Empty or "public": nothing inserted; otherwise "-<network>" after the product.
  std::string Network;

  void SetEndpointRules(std::optional<std::map<std::string, std::string>> endpointMap,
                        std::string endpointType, std::string network) {
    EndpointMap = std::move(endpointMap);
    EndpointType = std::move(endpointType);
    Network = std::move(network);
  }
};

// The host the endpoint rules give for a region and product (product
// lower-cased, region as given). "regional" with an empty region fails with
// "RegionId is empty, please set a valid RegionId.".
Expected<std::string> GetEndpointRules(const EndpointSettings& settings, const std::string& regionId,
                                       const std::string& product);

// Chooses the request's host, in this order: the request's Domain, the
// client's Domain, the mapping table, the endpoint map and rules (when an
// endpoint type is set), the resolver chain. Sets the request's Domain.
Status SelectEndpoint(const EndpointSettings& settings, const std::string& clientRegionId,
                      requests::CvdRequest& request, const CommonApiFunc& commonApi);

}  // namespace kelp::sdk::endpoints
